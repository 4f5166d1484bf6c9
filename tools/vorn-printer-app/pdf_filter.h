// SPDX-License-Identifier: Apache-2.0
#pragma once
// PDF documents straight from a client: each page drawn by libvips at the printer's
// resolution, as wide as it is on paper (or scaled down to the line), and printed as
// the raster callbacks print a page (job_callbacks).
//
// Threading: the printer's job thread.

#include <pappl/pappl.h>

namespace vorn::printer_app {

void AddPdfFilter(pappl_system_t* system);

}  // namespace vorn::printer_app
