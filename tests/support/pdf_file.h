// SPDX-License-Identifier: Apache-2.0
#pragma once
// A PDF file built from its objects, for the tests and benchmarks that print documents
// without a PDF writer at hand: the objects are numbered from 1 in order, the first
// being the catalog, and followed by the cross-reference table and trailer a reader
// needs to find them.

#include <cstdio>
#include <string>
#include <vector>

namespace vorn::test {

inline std::string PdfFile(const std::vector<std::string>& objects) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace vorn::test
