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
  std::optional<PageImage> page;
  // Lines of the page the framework handed on: fewer than the page's header says when
  // the raster stream ended early (the framework reads on and calls the page's end).
  unsigned page_lines_received = 0;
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
bool PrintPage(pappl_job_t* job, JobState& state, const raster::GreyImage& page,
               Trim trim = Trim::kEnd);

}  // namespace vorn::printer_app
