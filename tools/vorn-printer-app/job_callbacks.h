// SPDX-License-Identifier: Apache-2.0
#pragma once
// The driver's raster callbacks: a job's settings are chosen and the printer waited for
// at its start; each page's lines are gathered into an 8-bit grey picture (page_image),
// dithered by the raster library and sent when the page ends (job_link).
//
// Threading: the printer's job thread.

#include <pappl/pappl.h>

#include <optional>

#include "raster/grey_image.h"
#include "tools/vorn-printer-app/page_image.h"
#include "tools/vorn-printer-app/page_jobs.h"
#include "tools/vorn-printer-app/print_settings.h"
#include "tools/vorn-printer-app/vorn_device.h"

namespace vorn::printer_app {

struct JobState {
  const VornDevice* device = nullptr;
  PrintSettings settings;
  // A picture's page is the framework's placing of it, centred on the page: the blank
  // paper above it is no part of the document.
  Trim trim = Trim::kEnd;
  std::optional<PageImage> page;
  unsigned pages_sent = 0;
};

bool StartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);
bool StartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device,
               unsigned page);
bool WriteLine(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned y,
               const unsigned char* line);
bool EndPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device,
             unsigned page);
bool EndJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);

// Dithers `page` by the job's settings and sends it as the job's next page.
bool PrintPage(pappl_job_t* job, JobState& state, const raster::GreyImage& page);

}  // namespace vorn::printer_app
