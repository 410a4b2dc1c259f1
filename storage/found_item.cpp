/*
 * Fills and reads the name field of a FoundItem. SetName writes a cut, NUL-padded name, and
 * SetNotes then puts tagged notes behind the name's NUL. PossibleName and Uncertain read those
 * notes back through ForEachNote, and NameExtension takes the text after a name's last dot.
 */
#include "storage/found_item.h"

#include <algorithm>

#include "platform/text.h"

namespace nuvarin {

void FoundItem::SetName(std::string_view text) {
  // Clearing the whole field drops the notes of an earlier name and keeps a final NUL, since at
  // most 259 bytes are copied.
  std::memset(name, 0, sizeof(name));
  std::string_view cut = platform::CutUtf8(text, kItemNameSize - 1);
  std::memcpy(name, cut.data(), cut.size());
}

namespace {

constexpr char kNoteUncertain = 0x02;
constexpr char kNotePossibleName = 0x01;

// Calls `note(tag, text)` for each note behind the name.
template <class Note>
void ForEachNote(const char* name, Note&& note) {
  // A name of 259 bytes puts `at` at 260, so no note is read.
  size_t at = strnlen(name, kItemNameSize) + 1;
  while (at < kItemNameSize && name[at] != '\0') {
    const char tag = name[at++];
    if (tag == kNoteUncertain) {
      note(tag, std::string_view());
    } else if (tag == kNotePossibleName) {
      const size_t length = strnlen(name + at, kItemNameSize - at);
      note(tag, std::string_view(name + at, length));
      at += length + 1;
    } else {
      return;  // not a note: nothing further is read
    }
  }
}

}  // namespace

void FoundItem::SetNotes(std::string_view possibleName, bool uncertain) {
  size_t at = strnlen(name, kItemNameSize) + 1;
  // Everything behind the name's NUL is cleared, so notes from an earlier call are replaced rather
  // than added to.
  std::memset(name + std::min(at, kItemNameSize), 0, kItemNameSize - std::min(at, kItemNameSize));
  if (uncertain && at < kItemNameSize - 1) name[at++] = kNoteUncertain;
  // A tag, at least one byte of text and its NUL.
  if (!possibleName.empty() && at + 2 < kItemNameSize) {
    name[at++] = kNotePossibleName;
    // A 10-byte name with both notes puts this tag at 12 and leaves 246 bytes of text, with byte
    // 259 staying NUL.
    std::string_view cut = platform::CutUtf8(possibleName, kItemNameSize - at - 1);
    std::memcpy(name + at, cut.data(), cut.size());
  }
}

std::string_view FoundItem::PossibleName() const {
  std::string_view found;
  ForEachNote(name, [&](char tag, std::string_view text) {
    if (tag == kNotePossibleName) found = text;
  });
  return found;
}

bool FoundItem::Uncertain() const {
  bool found = false;
  ForEachNote(name, [&](char tag, std::string_view) { found = found || tag == kNoteUncertain; });
  return found;
}

std::string_view NameExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return name.substr(dot + 1);
}

}  // namespace nuvarin
