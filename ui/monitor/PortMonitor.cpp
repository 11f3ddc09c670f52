#include "PortMonitor.h"

#include "FloorView.h"
#include "PortWrite.h"
#include "SignalLamp.h"
#include "TimingDiagram.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QThread>
#include <QVBoxLayout>
#include <cstdint>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zuv {

namespace {

const QColor LampColor(0xff, 0x3b, 0x30);
const QColor StrobeLampColor(0xff, 0xb0, 0x20);

// "0x99 = 1001 1001": the nibbles apart, one per motor.
QString HexAndBinary(std::uint8_t value) {
    const QString bits = QString::number(value, 2).rightJustified(8, '0');
    return QStringLiteral("0x%1 = %2 %3")
        .arg(QString::number(value, 16).rightJustified(2, '0').toUpper(), bits.left(4),
             bits.right(4));
}

// One line a direction, so that a growing count never wraps the text.
QString StepsText(const TrackSteps& steps) {
    return QStringLiteral("avanti: %1\nindietro: %2").arg(steps.forward).arg(steps.backward);
}

QString OneDecimal(double value) {
    // Adding zero turns a rounded -0.0 into 0.0, which prints without a sign.
    return QLocale(QLocale::Italian).toString(std::round(value * 10) / 10 + 0.0, 'f', 1);
}

// A text that wraps within two lines, which it is given at the window's
// narrowest. A label whose height follows its width would make the scroll
// area around the monitor keep it at the height it would like, not the one
// the window has, and scroll where it need not.
class TwoLineLabel final : public QLabel {
    Q_OBJECT

public:
    bool hasHeightForWidth() const override { return false; }
};

// A lamp with its line's name under it.
SignalLamp* AddLamp(QGridLayout* grid, int column, const QString& name, QColor color) {
    auto* lamp = new SignalLamp(color);
    lamp->setObjectName(QStringLiteral("lamp") + name);
    lamp->setToolTip(name);
    auto* caption = new QLabel(name);
    caption->setAlignment(Qt::AlignHCenter);
    grid->addWidget(lamp, 0, column, Qt::AlignHCenter);
    grid->addWidget(caption, 1, column, Qt::AlignHCenter);
    return lamp;
}

} // namespace

PortMonitor::PortMonitor(RegisterValues initial, QWidget* parent)
    : QWidget(parent)
    , history_(std::chrono::seconds(2), initial)
    , floor_(initial.data)
    , registers_(initial) {
    setWindowTitle(tr("Porta parallela simulata"));

    // Each motor's lines from bit 3 down to bit 0, so a group reads like the
    // four-line code it shows (1001 lights the outer two).
    QGroupBox* tracks[2] = {new QGroupBox(tr("Cingolo Sinistro")),
                            new QGroupBox(tr("Cingolo Destro"))};
    QLabel** steps[2] = {&leftSteps_, &rightSteps_};
    for (int track = 0; track < 2; ++track) {
        auto* layout = new QGridLayout(tracks[track]);
        layout->setContentsMargins(6, 6, 6, 6);
        layout->setHorizontalSpacing(4);
        for (int i = 0; i < 4; ++i) {
            const int bit = track * 4 + 3 - i;
            dataLamps_[bit] = AddLamp(layout, i, QStringLiteral("D%1").arg(bit), LampColor);
        }
        layout->addWidget(new QLabel(tr("Passi:")), 2, 0, 1, 4);
        QLabel* label = *steps[track] = new QLabel;
        label->setObjectName(track == 0 ? "leftSteps" : "rightSteps");
        // Room for counts of five digits from the start: the boxes keep their
        // size for a long session, and still fit beside the panel.
        label->setMinimumWidth(label->fontMetrics().size(0, StepsText({99999, 99999})).width());
        layout->addWidget(label, 3, 0, 1, 4);
    }

    auto* control = new QGroupBox(tr("Controllo"));
    auto* controlLayout = new QGridLayout(control);
    controlLayout->setContentsMargins(6, 6, 6, 6);
    strobeLamp_ = AddLamp(controlLayout, 0, QStringLiteral("STROBE"), StrobeLampColor);
    controlLayout->setRowStretch(2, 1);

    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    dataLabel_ = new QLabel;
    dataLabel_->setObjectName("dataRegister");
    controlLabel_ = new QLabel;
    controlLabel_->setObjectName("controlRegister");
    for (QLabel* label : {dataLabel_, controlLabel_}) {
        label->setFont(fixed);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }

    diagram_ = new TimingDiagram(history_);
    diagram_->setObjectName("timingDiagram");
    // Narrower than the diagram would ask for, so the window fits beside the
    // panel; as tall as its line names need.
    diagram_->setMinimumWidth(260);
    auto* diagramBox = new QGroupBox(tr("Diagramma temporale (ultimi 2 s)"));
    (new QVBoxLayout(diagramBox))->addWidget(diagram_);

    floorView_ = new FloorView(floor_);
    floorView_->setObjectName("floorView");
    auto* follow = new QCheckBox(tr("Segui"));
    follow->setObjectName("follow");
    follow->setChecked(floorView_->following());
    follow->setToolTip(tr("Tiene il robot al centro della vista mentre si muove."));
    auto* recentre = new QPushButton(tr("Ricentra"));
    recentre->setObjectName("recentre");
    auto* clearTrail = new QPushButton(tr("Cancella traccia"));
    clearTrail->setObjectName("clearTrail");
    for (QWidget* w : {static_cast<QWidget*>(follow), static_cast<QWidget*>(recentre),
                       static_cast<QWidget*>(clearTrail)})
        w->setFocusPolicy(Qt::NoFocus);
    connect(follow, &QCheckBox::toggled, floorView_, &FloorView::setFollowing);
    connect(recentre, &QPushButton::clicked, floorView_, &FloorView::recentre);
    connect(clearTrail, &QPushButton::clicked, this, [this] {
        floor_.clear();
        floorView_->update();
    });
    poseLabel_ = new TwoLineLabel;
    poseLabel_->setObjectName("pose");
    poseLabel_->setWordWrap(true);
    poseLabel_->setMinimumHeight(2 * poseLabel_->fontMetrics().lineSpacing());
    auto* floorButtons = new QHBoxLayout;
    floorButtons->addWidget(follow);
    floorButtons->addStretch(1);
    floorButtons->addWidget(recentre);
    floorButtons->addWidget(clearTrail);
    auto* floorBox = new QGroupBox(tr("Il robot sul pavimento"));
    auto* floorLayout = new QVBoxLayout(floorBox);
    floorLayout->addWidget(floorView_, 1);
    floorLayout->addWidget(poseLabel_);
    floorLayout->addLayout(floorButtons);

    auto* top = new QHBoxLayout;
    top->setSpacing(4);
    top->addWidget(tracks[0]);
    top->addWidget(tracks[1]);
    top->addWidget(control);
    views_ = new QBoxLayout(QBoxLayout::TopToBottom);
    views_->addWidget(floorBox, 3);
    views_->addWidget(diagramBox, 2);
    content_ = new QWidget;
    auto* layout = new QVBoxLayout(content_);
    layout->addLayout(top);
    layout->addWidget(dataLabel_);
    layout->addWidget(controlLabel_);
    layout->addLayout(views_, 1);
    schedulingLabel_ = new QLabel;
    schedulingLabel_->setObjectName("stepScheduling");
    schedulingLabel_->setWordWrap(true);
    schedulingLabel_->hide();
    layout->addWidget(schedulingLabel_);
    // A window smaller than all of that (a small screen, large fonts) scrolls
    // rather than squeezing its texts into one another.
    auto* scroll = new QScrollArea;
    scroll->setObjectName("scroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(content_);
    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(0, 0, 0, 0);
    window->addWidget(scroll);
    setMinimumSize(SmallestSize);

    showRegisters();
    showPose();
    catchUp_.setSingleShot(true);
    catchUp_.setInterval(QuietBeforeShowing);
    connect(&catchUp_, &QTimer::timeout, this, &PortMonitor::showLatest);
}

void PortMonitor::showStepScheduling(const QString& summary, const QString& detail) {
    schedulingLabel_->setText(summary);
    schedulingLabel_->setToolTip(detail);
    schedulingLabel_->show();
}

QSize PortMonitor::wholeSize() const {
    return content_->minimumSizeHint().expandedTo(content_->minimumSize());
}

void PortMonitor::resizeEvent(QResizeEvent* event) {
    // Side by side only where both keep their room (large fonts need more).
    const QMargins margins = content_->layout()->contentsMargins();
    const int sideBySide = views_->itemAt(0)->minimumSize().width() + views_->spacing() +
                           views_->itemAt(1)->minimumSize().width() + margins.left() +
                           margins.right();
    views_->setDirection(width() >= std::max(SideBySideWidth, sideBySide)
                             ? QBoxLayout::LeftToRight
                             : QBoxLayout::TopToBottom);
    QWidget::resizeEvent(event);
}

void PortMonitor::record(const PortEvent& event) {
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, event] { record(event); }, Qt::QueuedConnection);
        return;
    }
    history_.record(event);
    floor_.record(event);
    (event.reg == PortRegister::Data ? registers_.data : registers_.control) = event.value;
    diagram_->stopScrolling();
    catchUp_.start();
}

void PortMonitor::showLatest() {
    showRegisters();
    showPose();
    diagram_->showNewWrites();
    floorView_->showNewPose();
}

void PortMonitor::showPose() {
    const FloorPose& pose = floor_.robot().pose();
    const double degrees = std::remainder(pose.heading * 180 / std::numbers::pi, 360.0);
    QString text = tr("Avanti %1 cm, a sinistra %2 cm, girato di %3°")
                       .arg(OneDecimal(pose.x), OneDecimal(pose.y), OneDecimal(degrees));
    text += tr("; salti senza direzione: %1").arg(floor_.robot().undefinedJumps());
    poseLabel_->setText(text);
}

void PortMonitor::showRegisters() {
    for (int bit = 0; bit < 8; ++bit)
        dataLamps_[bit]->setLit((registers_.data >> bit & 1) != 0);
    strobeLamp_->setLit((registers_.control & 1) != 0);
    dataLabel_->setText(tr("Dati 0x378: %1").arg(HexAndBinary(registers_.data)));
    controlLabel_->setText(tr("Controllo 0x37A: %1").arg(HexAndBinary(registers_.control)));
    leftSteps_->setText(StepsText(floor_.robot().leftSteps()));
    rightSteps_->setText(StepsText(floor_.robot().rightSteps()));
}

} // namespace zuv

#include "PortMonitor.moc"
