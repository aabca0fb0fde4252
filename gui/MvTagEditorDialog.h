// The tag editor's layout: the file name (read-only) in the "Filename" box, the tag
// fields in the "Tag info" box, and "Update" / "Cancel" (the standard ids 5100 / 5101).
#pragma once

class wxWindow;
class wxSizer;
class wxStaticBoxSizer;

constexpr int kTagFileNameId = 10074;
constexpr int kTagTitleLabelId = 10075;
constexpr int kTagTitleId = 10076;
constexpr int kTagArtistLabelId = 10077;
constexpr int kTagArtistId = 10078;
constexpr int kTagAlbumLabelId = 10079;
constexpr int kTagAlbumId = 10080;
constexpr int kTagKeyLabelId = 10081;
constexpr int kTagKeyId = 10082;
constexpr int kTagTrackLabelId = 10083;
constexpr int kTagTrackId = 10084;
constexpr int kTagYearLabelId = 10085;
constexpr int kTagYearId = 10086;
constexpr int kTagGenreLabelId = 10087;
constexpr int kTagGenreId = 10088;
constexpr int kTagCommentLabelId = 10089;
constexpr int kTagCommentId = 10090;
constexpr int kTagUpdateId = 5100;
constexpr int kTagCancelId = 5101;

// The two framed boxes of the last dialog built, for the opener to relabel.
extern wxStaticBoxSizer* g_tagFileSizer;
extern wxStaticBoxSizer* g_tagInfoSizer;

// Lays the controls out in the parent (the key list holds the entries given, the
// position being the key index); returns the top vertical sizer.
wxSizer* EditTagsDialogFunc(wxWindow* parent, bool callFit, bool setSizer, const char* const* keyEntries,
                            int keyEntryCount);
