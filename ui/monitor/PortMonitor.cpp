#include "PortMonitor.h"

#include "SignalLamp.h"
#include "TimingDiagram.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QThread>
#include <QVBoxLayout>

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

QString Passi(unsigned count) {
    return count == 1 ? QStringLiteral("1 passo") : QStringLiteral("%1 passi").arg(count);
}

QString StepsText(const TrackSteps& steps) {
    return QStringLiteral("avanti: %1, indietro: %2")
        .arg(Passi(steps.forward), Passi(steps.backward));
}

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
    , odometer_(initial.data)
    , registers_(initial) {
    setWindowTitle(tr("Porta parallela simulata"));

    // Each motor's lines from bit 3 down to bit 0, so a group reads like the
    // four-line code it shows (1001 lights the outer two).
    QGroupBox* tracks[2] = {new QGroupBox(tr("Cingolo Sinistro")),
                            new QGroupBox(tr("Cingolo Destro"))};
    QLabel** steps[2] = {&leftSteps_, &rightSteps_};
    for (int track = 0; track < 2; ++track) {
        auto* layout = new QGridLayout(tracks[track]);
        for (int i = 0; i < 4; ++i) {
            const int bit = track * 4 + 3 - i;
            dataLamps_[bit] = AddLamp(layout, i, QStringLiteral("D%1").arg(bit), LampColor);
        }
        *steps[track] = new QLabel;
        (*steps[track])->setObjectName(track == 0 ? "leftSteps" : "rightSteps");
        layout->addWidget(*steps[track], 2, 0, 1, 4);
    }

    auto* control = new QGroupBox(tr("Controllo"));
    auto* controlLayout = new QGridLayout(control);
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
    auto* diagramBox = new QGroupBox(tr("Diagramma temporale (ultimi 2 s)"));
    (new QVBoxLayout(diagramBox))->addWidget(diagram_);

    auto* top = new QHBoxLayout;
    top->addWidget(tracks[0]);
    top->addWidget(tracks[1]);
    top->addWidget(control);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(dataLabel_);
    layout->addWidget(controlLabel_);
    layout->addWidget(diagramBox, 1);

    showRegisters();
}

void PortMonitor::record(const PortEvent& event) {
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, event] { record(event); }, Qt::QueuedConnection);
        return;
    }
    history_.record(event);
    odometer_.record(event);
    (event.reg == PortRegister::Data ? registers_.data : registers_.control) = event.value;
    showRegisters();
    diagram_->noteActivity();
}

void PortMonitor::showRegisters() {
    for (int bit = 0; bit < 8; ++bit)
        dataLamps_[bit]->setLit((registers_.data >> bit & 1) != 0);
    strobeLamp_->setLit((registers_.control & 1) != 0);
    dataLabel_->setText(tr("Dati 0x378: %1").arg(HexAndBinary(registers_.data)));
    controlLabel_->setText(tr("Controllo 0x37A: %1").arg(HexAndBinary(registers_.control)));
    leftSteps_->setText(StepsText(odometer_.left()));
    rightSteps_->setText(StepsText(odometer_.right()));
}

} // namespace zuv
