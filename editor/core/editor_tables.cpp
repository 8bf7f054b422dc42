// editor_tables.cpp - the field, mode and tab tables.
#include "editor/core/editor_tables.h"

namespace drelm::editor {
namespace {

// Holds the editor's fixed tables as compile-time arrays and hands them out as read-only views.
// The arrays have static storage, so a returned span stays valid for the whole run and its caller
// frees nothing. The view commands link the tables: a command found in the mode table is looked up
// in the tab list of the current editor mode to get a tab number. Separators in the field table
// have ids of their own, so the ids run on without a gap.
constexpr FieldName kFields[] = {
    {1201, u"Full name"},     {1202, u"First name"},       {1203, u"Last name"},
    {1204, u"Initials"},      {1205, u"Display name"},     {1206, u"Job title"},
    {1207, u"Company"},       {1208, u"Office"},           {1209, u"Department"},
    {1210, u"Street"},        {1211, u"P.O. box"},         {1212, u"City"},
    {1213, u"State/province"}, {1214, u"Zip/postcode"},    {1215, u"Country"},
    {1216, u"Telephone"},     {1217, u"Home phone"},       {1218, u"Postal address"},
    {1219, u"Mobile"},        {1220, u"Fax"},              {1221, u"E-mail"},
    {1222, u"Home page"},     {1223, u"Description"},      {1224, u"Notes"},
    {1225, u""},              {1226, u"Photo"},            {1227, u"Thumbnail logo"},
    {1228, u"Thumbnail photo"}, {1229, u""},               {1230, u"More..."},
    {1231, u"Server name"},   {1232, u"Server IP"},        {1233, u"Server FQDN"},
    {1234, u"Server domain name"}, {1235, u""},            {1236, u"Sender"},
    {1237, u"Subject"},       {1238, u"Recipients"},       {1239, u"To"},
    {1240, u"CC"},            {1241, u"BCC"},              {1242, u"Attachments"},
    {1243, u"Number of attachments"}, {1244, u"Attachments size"}, {1245, u"Message date"},
};
// Checks the count alone, 1245 - 1201 + 1 = 45, and not the order of the ids. An entry added
// without moving kLastField stops the build.
static_assert(std::size(kFields) == kLastField - kFirstDirectoryField + 1);

// Ctrl+H stands here twice, for the HTML and the plain text editor. RemovedCommands takes one of
// the two out in each mode.
constexpr ModeCommand kModes[] = {
    {kModeHtmlEdit, u"&HTML edit", u"Ctrl+H", u"HTML EDIT"},
    {kModeSourceEdit, u"Sou&rce edit", u"Ctrl+R", u"SOURCE EDIT"},
    {kModePlainEdit, u"Plain text edit", u"Ctrl+H", u"PT EDIT"},
    {kModeHtmlPreview, u"HTML &preview", u"Ctrl+1", u"HTML PREVIEW"},
    {kModePlainPreview, u"Plain &text preview", u"Ctrl+2", u"PT PREVIEW"},
};

// The position in the array is the tab number that TabOfMode returns, so reordering the entries
// renumbers the tabs.
constexpr ViewTab kHtmlTabs[] = {
    {u"Editor", u"HTML editor", "html", kModeHtmlEdit},
    {u"Source", u"HTML source editor", "source", kModeSourceEdit},
    {u"HTML preview", u"Preview of the HTML source in an e-mail", "html-preview", kModeHtmlPreview},
    {u"Plain text preview", u"Preview of the plain text in an e-mail", "plain-preview", kModePlainPreview},
};

constexpr ViewTab kPlainTabs[] = {
    {u"Editor", u"Plain text editor", "plain", kModePlainEdit},
    {u"Plain text preview", u"Preview of the plain text in an e-mail", "plain-preview", kModePlainPreview},
};

}  // namespace

std::span<const FieldName> FieldNameTable() { return kFields; }

std::span<const ModeCommand> ModeCommands() { return kModes; }

std::span<const ViewTab> ViewTabs(EditorMode mode) {
  if (mode == EditorMode::kHtml) return kHtmlTabs;
  return kPlainTabs;
}

int TabOfMode(EditorMode mode, uint32_t command) noexcept {
  const std::span<const ViewTab> tabs = ViewTabs(mode);
  for (size_t i = 0; i < tabs.size(); ++i) {
    // The same command can give different tabs: kModePlainPreview is tab 3 in HTML mode and tab 1
    // in plain-text mode.
    if (tabs[i].mode == command) return static_cast<int>(i);
  }
  return -1;
}

std::vector<uint32_t> RemovedCommands(EditorMode mode) {
  if (mode == EditorMode::kHtml) return {kModePlainEdit};
  return {32600, kModeHtmlEdit, kModeSourceEdit, kModeHtmlPreview};
}

}  // namespace drelm::editor
