// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-printer-app/job_name_privacy.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::printer_app {
namespace {

// The attributes that carry a document's title.
constexpr std::array<std::string_view, 3> kNameAttributes{"job-name", "document-name",
                                                          "document-name-supplied"};

thread_local const JobNameViewer* page_viewer = nullptr;

bool AsksForOwnJobsOnly(const JobNameViewer& viewer, ipp_t* request) {
  ipp_attribute_t* my_jobs = ippFindAttribute(request, "my-jobs", IPP_TAG_BOOLEAN);
  if (!my_jobs || !ippGetBoolean(my_jobs, 0)) return false;
  const char* named = ippGetString(ippFindAttribute(request, "requesting-user-name", IPP_TAG_NAME), 0, nullptr);
  return named && !viewer.user.empty() && viewer.user == named;
}

// The job attributes `request` asks for, each group spelled out; "all" stands for
// every job attribute.
std::vector<std::string> AskedJobAttributes(ipp_t* request) {
  cups_array_t* asked = ippCreateRequestedArray(request);
  if (!asked) {
    ipp_t* every = ippNewRequest(IPP_OP_GET_JOBS);
    static const char* const kJobGroups[] = {"job-description", "job-template"};
    ippAddStrings(every, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kJobGroups);
    asked = ippCreateRequestedArray(every);
    ippDelete(every);
  }
  std::vector<std::string> names;
  for (auto* name = static_cast<const char*>(cupsArrayFirst(asked)); name;
       name = static_cast<const char*>(cupsArrayNext(asked))) {
    names.emplace_back(name);
  }
  cupsArrayDelete(asked);
  return names;
}

}  // namespace

bool MayReadJobName(const JobNameViewer& viewer, const char* owner) {
  return viewer.reads_all || (owner && !viewer.user.empty() && viewer.user == owner);
}

void LeaveOutJobNamesFor(const JobNameViewer& viewer, ipp_t* request) {
  if (!request || viewer.reads_all || AsksForOwnJobsOnly(viewer, request)) return;
  std::vector<std::string> asked = AskedJobAttributes(request);
  const auto names = std::ranges::remove_if(asked, [](const std::string& attribute) {
    return std::ranges::find(kNameAttributes, attribute) != kNameAttributes.end();
  });
  if (names.empty()) return;
  asked.erase(names.begin(), names.end());
  // An answer with nothing in it is no answer: the jobs' numbers stay.
  if (asked.empty()) asked.emplace_back("job-id");
  std::vector<const char*> values;
  for (const std::string& attribute : asked) values.push_back(attribute.c_str());
  ippDeleteAttribute(request, ippFindAttribute(request, "requested-attributes", IPP_TAG_ZERO));
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(values.size()), nullptr, values.data());
}

void LeaveOutJobNamesFromEventsFor(const JobNameViewer& viewer, ipp_t* request) {
  if (!request || viewer.reads_all) return;
  for (ipp_attribute_t* attribute = ippFirstAttribute(request); attribute;
       attribute = ippNextAttribute(request)) {
    const char* name = ippGetName(attribute);
    if (ippGetGroupTag(attribute) != IPP_TAG_SUBSCRIPTION || !name ||
        std::string_view(name) != "notify-events" || ippGetValueTag(attribute) != IPP_TAG_KEYWORD) {
      continue;
    }
    std::vector<std::string> kept;
    const int count = ippGetCount(attribute);
    for (int i = 0; i < count; ++i) {
      const char* event = ippGetString(attribute, i, nullptr);
      if (event && std::string_view(event) != "job-created") kept.emplace_back(event);
    }
    if (static_cast<int>(kept.size()) == count) continue;
    if (kept.empty()) kept.emplace_back("none");
    // The places of the values left out take the last one kept, which the framework,
    // reading the events as a set, counts once. Taking values out would be cleaner, but
    // libcups 2.4's ippDeleteValues keeps the count it had for some ranges and refuses
    // any that reaches the end.
    for (int i = 0; i < count; ++i) {
      const std::string& event = kept[std::min(static_cast<size_t>(i), kept.size() - 1)];
      ippSetString(request, &attribute, i, event.c_str());
    }
  }
}

ShowJobNamesTo::ShowJobNamesTo(JobNameViewer viewer) : viewer_(std::move(viewer)), outer_(page_viewer) {
  page_viewer = &viewer_;
}

ShowJobNamesTo::~ShowJobNamesTo() { page_viewer = outer_; }

}  // namespace vorn::printer_app

// The library's own papplJobGetName, asked for the name; with no viewer set on this
// thread (every caller but a page drawn for one) the name is the library's answer.
extern "C" const char* papplJobGetName(pappl_job_t* job) {
  using Getter = const char* (*)(pappl_job_t*);
  static const auto library = reinterpret_cast<Getter>(dlsym(RTLD_NEXT, "papplJobGetName"));
  const vorn::printer_app::JobNameViewer* viewer = vorn::printer_app::page_viewer;
  if (!library) return vorn::printer_app::kHiddenJobName;
  if (!viewer || vorn::printer_app::MayReadJobName(*viewer, papplJobGetUsername(job))) return library(job);
  return vorn::printer_app::kHiddenJobName;
}
