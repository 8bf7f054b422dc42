// group_members.cpp - folded member indexes and the group slot's moves.
#include "engine/domains/group_members.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

namespace drelm::engine::domains {

// FoldCase - ASCII is folded inline; other code points go through ICU's simple case folding,
// so "MÜLLER" and "müller" compare equal while the length in code points never changes.
std::u16string FoldCase(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  const int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    const char16_t unit = text[static_cast<size_t>(i)];
    if (unit < 0x80) {
      out.push_back(unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit);
      ++i;
      continue;
    }
    UChar32 c;
    U16_NEXT(text.data(), i, length, c);
    const UChar32 folded = u_foldCase(c, U_FOLD_CASE_DEFAULT);
    if (U_IS_BMP(folded)) {
      out.push_back(static_cast<char16_t>(folded));
    } else {
      out.push_back(U16_LEAD(folded));
      out.push_back(U16_TRAIL(folded));
    }
  }
  return out;
}

namespace {

// HasText - a present, non-empty text.
bool HasText(const std::optional<std::u16string>& text) noexcept {
  return text.has_value() && !text->empty();
}

}  // namespace

void GroupMemberList::Add(GroupMember member) {
  const bool hasName = HasText(member.name);
  const bool hasMail = HasText(member.mail);
  if (!hasName && !hasMail) return;
  if (hasMail) mails_.insert(FoldCase(*member.mail));
  if (hasName) {
    std::u16string folded = FoldCase(*member.name);
    if (!hasMail) namesWithoutMail_.insert(folded);
    names_.insert(std::move(folded));
  }
  members_.push_back(std::move(member));
}

// Contains - a mail hit decides at once; a name counts against every member when no mail is
// given, else only against members that have no mail.
bool GroupMemberList::Contains(std::u16string_view name, std::u16string_view mail) const {
  if (!mail.empty() && mails_.contains(FoldCase(mail))) return true;
  if (name.empty()) return false;
  const auto& names = mail.empty() ? names_ : namesWithoutMail_;
  return !names.empty() && names.contains(FoldCase(name));
}

bool FindGroupMember(const GroupMemberList* list, std::u16string_view name,
                     std::u16string_view mail) {
  if (list == nullptr || (name.empty() && mail.empty())) return false;
  return list->Contains(name, mail);
}

GroupSlot::GroupSlot(GroupSlot&& other) noexcept
    : switch_(other.switch_.load()), members_(other.members_.load()) {}

GroupSlot& GroupSlot::operator=(GroupSlot&& other) noexcept {
  switch_.store(other.switch_.load());
  members_.store(other.members_.load());
  return *this;
}

}  // namespace drelm::engine::domains
