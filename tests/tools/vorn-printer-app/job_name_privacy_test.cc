// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-printer-app/job_name_privacy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorn::printer_app {
namespace {

using Request = std::unique_ptr<ipp_t, decltype(&ippDelete)>;

// A Get-Jobs request as `user`, asking for `asked` (none: no requested-attributes).
Request GetJobs(const char* user, std::vector<const char*> asked, std::optional<bool> my_jobs = {}) {
  // The deleter travels with the pointer, so the message and the attributes added to it are freed
  // once, when the caller's Request goes out of scope.
  Request request(ippNewRequest(IPP_OP_GET_JOBS), ippDelete);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, user);
  // This tests whether a value was given, not whether it is true: `false` still puts my-jobs into
  // the message, which makes "my-jobs false" a different request from one that leaves it out.
  if (my_jobs) ippAddBoolean(request.get(), IPP_TAG_OPERATION, "my-jobs", *my_jobs);
  if (!asked.empty()) {
    ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(asked.size()), nullptr, asked.data());
  }
  return request;
}

// What the framework answers with: the request's requested attributes, spelled out.
std::vector<std::string> Asked(ipp_t* request) {
  std::vector<std::string> names;
  cups_array_t* asked = ippCreateRequestedArray(request);
  // A null array is taken as "no filter" and becomes the single word "all", which AsksFor accepts
  // for whatever attribute it is asked about.
  if (!asked) return {"all"};
  for (auto* name = static_cast<const char*>(cupsArrayFirst(asked)); name;
       name = static_cast<const char*>(cupsArrayNext(asked))) {
    // The copy into a std::string is needed because the array is deleted before the names are
    // returned.
    names.emplace_back(name);
  }
  cupsArrayDelete(asked);
  return names;
}

bool AsksFor(ipp_t* request, const std::string& attribute) {
  const std::vector<std::string> asked = Asked(request);
  return std::ranges::find(asked, "all") != asked.end() ||
         std::ranges::find(asked, attribute) != asked.end();
}

// Each request names mallory as its user, whatever the row's viewer, so the outcome turns on the
// JobNameViewer passed in. LeaveOutJobNamesFor edits the request in place, and AsksFor then reads
// it as the framework would.
TEST(JobNamePrivacy, GetJobsAsksForNamesOnlyWhereTheViewerMayReadThemAll) {
  struct Case {
    const char* what;
    JobNameViewer viewer;
    std::vector<const char*> asked;
    std::optional<bool> my_jobs;
    bool names_asked;
  };
  const Case cases[] = {
      {"all, by another user", {"mallory"}, {"all"}, {}, false},
      {"the name alone", {"mallory"}, {"job-name"}, {}, false},
      {"a group that holds it", {"mallory"}, {"job-description"}, {}, false},
      {"by an administrator", {"root", true}, {"all"}, {}, true},
      {"the user's own jobs", {"mallory"}, {"all"}, true, true},
      {"my-jobs false", {"mallory"}, {"all"}, false, false},
      {"anonymous, with no name to speak for", {""}, {"all"}, true, false},
  };
  for (const Case& c : cases) {
    Request request = GetJobs("mallory", c.asked, c.my_jobs);
    LeaveOutJobNamesFor(c.viewer, request.get());
    EXPECT_EQ(AsksFor(request.get(), "job-name"), c.names_asked) << c.what;
    // The document's name has to go along with the job's. In the row that asks for job-name alone
    // it was not requested to begin with, so it is absent before the call too.
    EXPECT_EQ(AsksFor(request.get(), "document-name-supplied"), c.names_asked) << c.what;
  }
}

TEST(JobNamePrivacy, TheRestOfWhatWasAskedStays) {
  Request all = GetJobs("mallory", {"all"});
  LeaveOutJobNamesFor({"mallory"}, all.get());
  for (const char* kept : {"job-id", "job-state", "job-originating-user-name", "copies"}) {
    EXPECT_TRUE(AsksFor(all.get(), kept)) << kept;
  }
  // Asked spells groups out while ippGetCount counts the values as they stand, so a group keyword
  // left in the message, one value there but several in Asked, would make the two numbers differ.
  EXPECT_EQ(ippGetCount(ippFindAttribute(all.get(), "requested-attributes", IPP_TAG_ZERO)),
            static_cast<int>(Asked(all.get()).size()));

  Request name_alone = GetJobs("mallory", {"job-name"});
  LeaveOutJobNamesFor({"mallory"}, name_alone.get());
  // When the only attribute asked for is taken away, job-id takes its place, so the request does
  // not end up with an empty list.
  EXPECT_EQ(Asked(name_alone.get()), std::vector<std::string>{"job-id"});

  // The framework's default for Get-Jobs carries no name: nothing is changed.
  Request by_default = GetJobs("mallory", {});
  LeaveOutJobNamesFor({"mallory"}, by_default.get());
  EXPECT_EQ(ippFindAttribute(by_default.get(), "requested-attributes", IPP_TAG_ZERO), nullptr);
}

TEST(JobNamePrivacy, PrinterSubscriptionsLoseTheEventThatNamesANewJob) {
  struct Case {
    std::vector<const char*> events;
    bool reads_all;
    // Compared as a set, so the row with job-created twice is met by one "none" or by two.
    std::set<std::string> left;
  };
  const Case cases[] = {
      {{"job-created", "job-completed"}, false, {"job-completed"}},
      {{"job-completed", "job-created", "printer-state-changed"}, false,
       {"job-completed", "printer-state-changed"}},
      {{"job-created"}, false, {"none"}},
      {{"job-created", "job-created"}, false, {"none"}},
      {{"job-created", "job-completed"}, true, {"job-created", "job-completed"}},
  };
  for (const Case& c : cases) {
    Request request(ippNewRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS), ippDelete);
    // Two subscriptions: each is mended.
    for (int i = 0; i < 2; ++i) {
      // The separator starts a second subscription group. Without it both rounds would add their
      // attributes to the same group and the test would cover one subscription.
      if (i) ippAddSeparator(request.get());
      ippAddString(request.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
      ippAddStrings(request.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events",
                    static_cast<int>(c.events.size()), nullptr, c.events.data());
    }
    LeaveOutJobNamesFromEventsFor({"phone", c.reads_all}, request.get());
    int subscriptions = 0;
    for (ipp_attribute_t* attribute = ippFirstAttribute(request.get()); attribute;
         attribute = ippNextAttribute(request.get())) {
      // Separators have no name, and building a std::string from a null pointer is undefined, so
      // the null check must come first.
      if (!ippGetName(attribute) || std::string(ippGetName(attribute)) != "notify-events") continue;
      ++subscriptions;
      // The framework reads the events as a set.
      std::set<std::string> left;
      for (int i = 0; i < ippGetCount(attribute); ++i) left.emplace(ippGetString(attribute, i, nullptr));
      EXPECT_EQ(left, c.left);
    }
    // Without this count, a call that removed notify-events altogether would pass, since the loop
    // would have compared nothing.
    EXPECT_EQ(subscriptions, 2);
  }
}

// Equal names are not enough: an empty viewer does not match an empty owner, and a job without an
// owner is closed to a named viewer. The reads-all flag works even with an empty name.
TEST(JobNamePrivacy, AJobsNameIsForItsOwnerAndWhoeverReadsThemAll) {
  EXPECT_TRUE(MayReadJobName({"alice"}, "alice"));
  EXPECT_FALSE(MayReadJobName({"mallory"}, "alice"));
  EXPECT_FALSE(MayReadJobName({""}, ""));
  EXPECT_FALSE(MayReadJobName({"alice"}, nullptr));
  EXPECT_TRUE(MayReadJobName({"", true}, "alice"));
}

}  // namespace
}  // namespace vorn::printer_app
