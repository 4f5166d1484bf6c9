// SPDX-License-Identifier: Apache-2.0
#pragma once
// PNG and JPEG documents through the raster library's conversion (picture_pages), in
// place of the framework's own image filters, and printed as the raster callbacks print
// a page (job_callbacks). A damaged, hostile or oversized picture ends its job at once,
// with one line in the log and the reason in the job's message.
//
// Threading: the printer's job thread.

#include <pappl/pappl.h>

namespace vorn::printer_app {

// Leads image/png and image/jpeg to the driver's own format (kDriverFormat).
void AddPictureFilters(pappl_system_t* system);

// The driver's raw-file callback: a document in the driver's own format is refused.
bool RefuseRawFile(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);

}  // namespace vorn::printer_app
