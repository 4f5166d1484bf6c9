// SPDX-License-Identifier: Apache-2.0
#pragma once
// A job's name (its document's title) is for its owner and the administrators; everyone
// who may print sees that the job is there, whose it is and how far it got.
//
// libpappl 1.3 has no hook for it: Get-Jobs copies each job's stored attributes into the
// answer, and its pages write papplJobGetName() into the job list. So a Get-Jobs request
// from someone who may not read every name is rewritten before the framework answers it,
// to leave the names out, and so is a subscription to the printer's events; and this
// program defines papplJobGetName() over the library's
// own (its pages call it through the dynamic linker, which finds the program's first),
// hiding the name while a page is drawn for a viewer set on that thread.
//
// Threading: the framework draws each page on its client's thread; the viewer is that
// thread's own.

#include <pappl/pappl.h>

#include <string>

namespace vorn::printer_app {

// What the job list shows in place of a name its viewer may not read.
inline constexpr const char* kHiddenJobName = "(private)";

// Who asks: the user who logged in, or for an anonymous request the one it names; an
// administrator, or a request from this machine, reads every name.
struct JobNameViewer {
  std::string user;
  bool reads_all = false;
};

// Whether `viewer` may read the name of a job that `owner` sent.
bool MayReadJobName(const JobNameViewer& viewer, const char* owner);

// Makes a Get-Jobs request ask for no job's name (job-name, document-name,
// document-name-supplied), unless `viewer` reads every name or the request asks only
// for the viewer's own jobs ("my-jobs" for the same "requesting-user-name").
void LeaveOutJobNamesFor(const JobNameViewer& viewer, ipp_t* request);

// Makes a Create-Printer-Subscriptions request leave out "job-created", the one event
// that carries a new job's name, unless `viewer` reads every name. A subscription to
// that event alone is left with "none", which the framework refuses as it refuses any
// subscription to no event. The events of a job of one's own, asked for with the job,
// are not touched.
void LeaveOutJobNamesFromEventsFor(const JobNameViewer& viewer, ipp_t* request);

// While it lives, the framework's pages drawn on this thread show a job's name only
// where `viewer` may read it, and kHiddenJobName elsewhere.
class ShowJobNamesTo {
 public:
  explicit ShowJobNamesTo(JobNameViewer viewer);
  ~ShowJobNamesTo();
  ShowJobNamesTo(const ShowJobNamesTo&) = delete;
  ShowJobNamesTo& operator=(const ShowJobNamesTo&) = delete;

 private:
  JobNameViewer viewer_;
  const JobNameViewer* outer_;
};

}  // namespace vorn::printer_app
