// body_context.h - what the body steps of one message read and share.
//
// BodySettings holds the settings these steps read beyond the insertion code's; BodyPass is the
// state of one message's walk: the parts counted against the walk's bound and the images this
// pass added, which a later removal of earlier images in the same pass must leave alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>

#include "engine/domains/disclaimer_choice.h"
#include "engine/insert/insert_types.h"
#include "engine/mime/mime_message.h"

namespace drelm::engine::bodies {

using insert::DisclaimerBodyType;
using insert::HResult;
using insert::MailDetails;
using mime::MimeMessage;

// BodySettings - "Remove old images", "Convert plain text to HTML" and the HTML records' images.
struct BodySettings {
  uint32_t removeOldImages = insert::kYes;
  uint32_t convertPlainTextToHtml = insert::kNo;
  std::span<const domains::DisclaimerImageList> htmlImages;
};

// BodyContext - the settings and the insertion context of one message.
struct BodyContext {
  const BodySettings& settings;
  const insert::InsertContext& insert;
};

// BodyPass - the walk's state for one message.
struct BodyPass {
  size_t parts = 0;                   // parts visited, against message::kMaxMimeParts
  std::set<const GMimeObject*> added;  // images added by this pass
};

}  // namespace drelm::engine::bodies
