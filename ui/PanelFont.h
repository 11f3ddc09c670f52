#pragma once

#include <QFont>
#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

namespace zuv {

// The panel's own face: Debian's fonts-wine ships it, outside fontconfig's paths.
inline constexpr const char* PanelFontFamily = "MS Sans Serif";
inline constexpr const char* PanelFontFile = "/usr/share/wine/fonts/ms_sans_serif.ttf";
inline constexpr const char* PanelFontPackage = "fonts-wine";
// 8 points at 96 dpi, in pixels so that the text matches the fixed layout
// whatever the screen's density.
inline constexpr int PanelFontPixelSize = 11;
// Below this a caption is no longer readable; the fallback goes no smaller.
inline constexpr int SmallestFallbackPixelSize = 7;

// A caption and the width its control gives it.
struct CaptionRoom {
    QString text; // with its accelerator's '&'
    int width;
};

struct PanelFontChoice {
    QFont font;
    QString warning; // empty when the panel's own face is there
};

// Registers `file` with the application's fonts; the families it brought,
// none when it is missing or unreadable.
QStringList LoadFontFile(const QString& file);

// The panel's own face at its size when `availableFamilies` has it.
// Otherwise the system's sans-serif face at the largest pixel size, up to the
// designed one, at which every caption fits its room, and a warning that
// names the missing package.
PanelFontChoice ChoosePanelFont(const QStringList& availableFamilies,
                                const QList<CaptionRoom>& captions);

// Every caption of `form`'s buttons and labels, and the width each has for its
// text once the control's style has drawn its frame.
QList<CaptionRoom> CaptionRooms(const QWidget& form);

// Whether `caption` fits in its room when written with `font`.
bool Fits(const QFont& font, const CaptionRoom& caption);

// Gives `form` the chosen font, and prints the warning, if any, on standard error.
void ApplyPanelFont(QWidget& form);

} // namespace zuv
