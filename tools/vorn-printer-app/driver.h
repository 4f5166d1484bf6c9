// SPDX-License-Identifier: Apache-2.0
#pragma once
// The MXW01 driver of the printer application, in the framework's terms: the printer's
// description (resolution, roll, options) and its callbacks: the raster callbacks
// (job_callbacks), the status callback (printer_status) and Identify-Printer, which
// feeds a little paper. The `vorn:` device is vorn_device, the PDF filter pdf_filter.
//
// Threading: the framework calls the job callbacks on the printer's job thread and
// the status callback on client threads; what they share is guarded inside.

#include <pappl/pappl.h>

namespace vorn::printer_app {

inline constexpr const char* kDriverName = "mxw01";

// The driver table of papplMainloop and papplSystemSetPrinterDrivers.
pappl_pr_driver_t* Drivers();
int DriverCount();

bool DriverCallback(pappl_system_t* system, const char* driver_name, const char* device_uri,
                    const char* device_id, pappl_pr_driver_data_t* data, ipp_t** attrs,
                    void* cbdata);
const char* AutoAddCallback(const char* device_info, const char* device_uri,
                            const char* device_id, void* cbdata);

}  // namespace vorn::printer_app
