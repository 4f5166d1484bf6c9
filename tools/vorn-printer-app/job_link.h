// SPDX-License-Identifier: Apache-2.0
#pragma once
// A job's way to the printer through vornd, and its retry policy: before the job and
// after a failed part, the printer's status is read until it may print (it waits for
// paper, cooling or a charge, at most half an hour, and tries a few times, a few seconds
// apart, while vornd or the printer is out of reach); each page goes as its
// "print.start" requests, each retried whole a few times when the failure is worth it.
// Which failures are is the client library's word (client/failure), never vornd's text.
//
// Threading: the printer's job thread.

#include <pappl/pappl.h>

#include "raster/raster.h"
#include "tools/vorn-printer-app/print_settings.h"
#include "tools/vorn-printer-app/vorn_device.h"

namespace vorn::printer_app {

// False when the job is to end: cancelled, the printer not reachable, or the wait over.
bool WaitUntilReady(pappl_job_t* job, const VornDevice& device);

// Sends the page `raster` as page `page` (counted from 1) of the job; false when it
// did not print.
bool SendPage(pappl_job_t* job, const VornDevice& device, const PrintSettings& settings,
              unsigned page, const raster::Raster& raster);

}  // namespace vorn::printer_app
