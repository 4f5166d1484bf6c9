// SPDX-License-Identifier: Apache-2.0
// Anchors the precompiled Asio header shared by every target that uses Asio.
