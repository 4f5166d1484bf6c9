// SPDX-License-Identifier: Apache-2.0
#include "ipc/key_match.h"

#include "ipc/utf8.h"

namespace vorn::ipc {
namespace {

// The lower-case ASCII letter that `code_point` folds to, or 0 when it folds to none.
// Under simple case folding (the C and S mappings of the Unicode case folding data)
// exactly these code points fold onto the ASCII letters a-z: A-Z, a-z themselves,
// U+017F LATIN SMALL LETTER LONG S onto s, and U+212A KELVIN SIGN onto k. Every other
// mapping into ASCII is a full (multi-character) or Turkic one, which simple folding
// leaves out (U+0130 and U+0131 among them).
char FoldToAsciiLetter(char32_t code_point) {
  if (code_point >= 'a' && code_point <= 'z') return static_cast<char>(code_point);
  if (code_point >= 'A' && code_point <= 'Z') return static_cast<char>(code_point - 'A' + 'a');
  if (code_point == 0x017F) return 's';
  if (code_point == 0x212A) return 'k';
  return 0;
}

}  // namespace

bool EqualFoldToAsciiField(std::string_view key, std::string_view field) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(key.data());
  std::size_t i = 0;
  for (const char wanted : field) {
    if (i == key.size()) return false;
    const Utf8Sequence sequence = DecodeUtf8(bytes + i, key.size() - i);
    if (sequence.length == 0 || FoldToAsciiLetter(sequence.code_point) != wanted) return false;
    i += sequence.length;
  }
  return i == key.size();
}

}  // namespace vorn::ipc
