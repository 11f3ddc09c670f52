#include "Simulator.h"

#include "ErrorDisplay.h"
#include "MonitorPlacement.h"
#include "ProgramClock.h"

#include <QCommandLineParser>
#include <QStringList>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace zuv {

namespace {

constexpr const char* ValidOptions = "Opzioni valide: --vcd FILE, --vcd-lines-only, --help.";

} // namespace

Simulator::Simulator()
    : port_(std::cout, ProgramStart()) {}

Simulator::~Simulator() = default;

std::optional<int> Simulator::Configure(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Il pannello del robot ZUV su una porta parallela simulata: ogni scrittura esce sullo "
        "standard output come \"<ms dall'avvio> <porta> <valore>\".");
    const QCommandLineOption helpOption({"h", "help"}, "Mostra questo aiuto ed esce.");
    const QCommandLineOption vcdOption(
        "vcd",
        "Scrive anche ogni scrittura sulla porta in FILE, come Value Change Dump per un "
        "visualizzatore di forme d'onda (GTKWave, PulseView).",
        "FILE");
    const QCommandLineOption linesOnlyOption(
        "vcd-lines-only", "Nel file VCD, solo le linee singole, senza i due registri a 8 bit: "
                          "per PulseView e sigrok-cli fino alla versione 0.5 di libsigrok "
                          "(Debian 12), che non leggono i vettori.");
    parser.addOption(helpOption);
    parser.addOption(vcdOption);
    parser.addOption(linesOnlyOption);
    const QByteArray title = ApplicationTitle().toUtf8();
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "%s: %s\n%s\n", title.constData(),
                     parser.errorText().toUtf8().constData(), ValidOptions);
        return 2;
    }
    if (parser.isSet(helpOption)) {
        std::printf("Uso: %s [--vcd FILE [--vcd-lines-only]]\n\n%s\n\n  --vcd FILE        %s\n"
                    "  --vcd-lines-only  %s\n  -h, --help        %s\n",
                    title.constData(), parser.applicationDescription().toUtf8().constData(),
                    vcdOption.description().toUtf8().constData(),
                    linesOnlyOption.description().toUtf8().constData(),
                    helpOption.description().toUtf8().constData());
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "%s: argomento inatteso \"%s\". %s\n", title.constData(),
                     parser.positionalArguments().front().toUtf8().constData(), ValidOptions);
        return 2;
    }
    if (parser.isSet(linesOnlyOption) && !parser.isSet(vcdOption)) {
        std::fprintf(stderr, "%s: --vcd-lines-only vale solo insieme a --vcd FILE.\n",
                     title.constData());
        return 2;
    }

    if (parser.isSet(vcdOption)) {
        const QString path = parser.value(vcdOption);
        vcdFile_.open(path.toStdString(), std::ios::out | std::ios::trunc);
        if (!vcdFile_) {
            std::fprintf(stderr,
                         "%s: impossibile creare il file di traccia \"%s\": %s. Scegliere un "
                         "percorso in una cartella esistente e scrivibile.\n",
                         title.constData(), path.toUtf8().constData(), std::strerror(errno));
            return 1;
        }
        VcdTraceOptions options;
        options.initial = RegisterValues{port_.data(), port_.control()};
        options.vectors = !parser.isSet(linesOnlyOption);
        vcd_ = std::make_unique<VcdTrace>(vcdFile_, port_.origin(), options);
        port_.addObserver([this](const PortEvent& event) {
            vcd_->record(event);
            scheduleVcdFlush();
        });
    }

    monitor_ = std::make_unique<PortMonitor>(RegisterValues{port_.data(), port_.control()});
    // The panel is the program: closing the monitor must not end it, and the
    // monitor must not take the keyboard focus the panel opens with.
    monitor_->setAttribute(Qt::WA_QuitOnClose, false);
    monitor_->setAttribute(Qt::WA_ShowWithoutActivating);
    port_.addObserver([this](const PortEvent& event) { monitor_->record(event); });
    ShowBesideThePanel(*monitor_);
    return std::nullopt;
}

void Simulator::scheduleVcdFlush() {
    // A command blocks the loop until its last pause is over, so a zero timer
    // fires once the whole command has been played: one flush per command.
    if (vcdFlushPending_)
        return;
    vcdFlushPending_ = true;
    QTimer::singleShot(0, [this] {
        vcdFlushPending_ = false;
        ShowingExceptions([this] { vcd_->flush(); });
    });
}

} // namespace zuv
