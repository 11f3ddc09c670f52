/*
 * Settles which typeface and pixel size the panel's captions are drawn in. ApplyPanelFont drives
 * it: it registers the font file, measures the room each caption has, has ChoosePanelFont decide
 * from those two lists alone, then sets the result on the form and prints any warning. Only the
 * fallback face is tried against the measured widths.
 */
#include "PanelFont.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>
#include <cstdio>

namespace zuv {

QStringList LoadFontFile(const QString& file) {
    if (!QFile::exists(file))
        return {};
    // A file Qt cannot use gives id -1, which ends as an empty list, just like a missing file.
    const int id = QFontDatabase::addApplicationFont(file);
    return id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
}

bool Fits(const QFont& font, const CaptionRoom& caption) {
    // TextShowMnemonic leaves the accelerator's '&' out of the width, so "&Stop" is measured as
    // "Stop".
    return QFontMetrics(font).size(Qt::TextShowMnemonic, caption.text).width() <= caption.width;
}

PanelFontChoice ChoosePanelFont(const QStringList& availableFamilies,
                                const QList<CaptionRoom>& captions) {
    if (availableFamilies.contains(QLatin1String(PanelFontFamily))) {
        QFont font{QString::fromLatin1(PanelFontFamily)};
        font.setPixelSize(PanelFontPixelSize);
        font.setStyleHint(QFont::SansSerif);
        return {font, {}};
    }
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    const auto allFit = [&] {
        return std::all_of(captions.begin(), captions.end(),
                           [&](const CaptionRoom& caption) { return Fits(font, caption); });
    };
    int size = PanelFontPixelSize;
    // If the captions first fit at 9, this tries 11, 10 and 9. It stops at 7 without measuring, so
    // a caption may still be too wide there; with no captions it stays at 11.
    for (font.setPixelSize(size); size > SmallestFallbackPixelSize && !allFit();)
        font.setPixelSize(--size);
    return {font,
            QStringLiteral("Attenzione: manca il carattere \"%1\" del pannello (pacchetto %2): "
                           "le scritte usano \"%3\" a %4 pixel perché stiano nei pulsanti. "
                           "Per l'aspetto previsto installare %2.")
                .arg(QLatin1String(PanelFontFamily), QLatin1String(PanelFontPackage),
                     QFontInfo(font).family())
                .arg(size)};
}

QList<CaptionRoom> CaptionRooms(const QWidget& form) {
    QList<CaptionRoom> rooms;
    for (const QPushButton* button : form.findChildren<QPushButton*>()) {
        QStyleOptionButton option;
        // Copies the button's rectangle and state, from which the style works out the contents
        // area.
        option.initFrom(button);
        option.text = button->text();
        const QRect contents =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        rooms.append({button->text(), contents.width()});
    }
    for (const QLabel* label : form.findChildren<QLabel*>()) {
        // A label without text, such as one holding a picture, sets no limit on the size.
        if (!label->text().isEmpty())
            rooms.append({label->text(), label->contentsRect().width()});
    }
    return rooms;
}

void ApplyPanelFont(QWidget& form) {
    // Loaded once: the application's font list keeps it for every later panel.
    static const QStringList families = LoadFontFile(QLatin1String(PanelFontFile));
    const PanelFontChoice choice = ChoosePanelFont(families, CaptionRooms(form));
    form.setFont(choice.font);
    if (!choice.warning.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(choice.warning));
}

} // namespace zuv
