// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the MXW01 is to the framework: its resolution, its roll and the longest page it
// takes, and the device ID it is known by. The driver's data, the `vorn:` device and
// the PDF filter all describe the same printer from these.
//
// Threading: constants.

namespace vorn::printer_app {

inline constexpr int kResolution = 203;
// The roll and its printable middle, in hundredths of millimetres: 384 dots at 203 dpi
// are 48 mm.
inline constexpr int kRollWidth = 5800;
inline constexpr int kSideMargin = 500;
// The roll's width in dots at the printer's resolution.
inline constexpr int kRollDots = kRollWidth * kResolution / 2540;
// A page may be as long as one 1-bit request holds (about 16380 lines, 2 m).
inline constexpr const char* kRollMax = "roll_max_58x2000mm";
// The printer leaves jobs under 90 lines (11.3 mm) unprinted; shorter pages are padded.
inline constexpr const char* kRollMin = "roll_min_58x12mm";
// The longest page taken, a little over the roll's 2 m, so that no page's picture can
// ask for more memory than that.
inline constexpr unsigned kMaxPageLines = 16384;
inline constexpr const char* kDefaultMedia = "om_58x100mm_58x100mm";
inline constexpr int kDefaultMediaLength = 10000;
// The driver's own format: where the picture filters lead (picture_filter.h). No
// document a client can send.
inline constexpr const char* kDriverFormat = "application/vnd.vorn-pages";
inline constexpr const char* kDeviceId = "MFG:Generic;MDL:MXW01 Thermal Printer;CMD:PWGRaster;";

}  // namespace vorn::printer_app
