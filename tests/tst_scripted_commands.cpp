// What scripts ask for, short of the bus: the table of commands against the
// panel's buttons, the words of a script, the queue the commands wait in and
// the player that gives them their turn among the operator's presses.
#include "RecordingFixture.h"

#include "CommandScript.h"
#include "Finestra.h"
#include "ScriptableCommands.h"
#include "ScriptedCommandPlayer.h"
#include "ScriptedCommandQueue.h"
#include "StopLatch.h"

#include <QApplication>
#include <QTest>

#include <cstdint>
#include <memory>
#include <vector>

using zuv::InputTime;
using zuv::ScriptedCommand;
using zuv::ScriptedCommandQueue;
using zuv::ScriptedOutcome;

namespace {

// The writes expected of folle, in order, address first and then the byte: 0x37A goes to 1, 0x378
// to 0, and 0x37A back to 0.
const QStringList Release = {"0x37A 0x01", "0x378 0x00", "0x37A 0x00"};

// A word that is not in the table gives size(), one past the last row. command() does not check
// for it, so the tests must pass words that exist.
std::size_t RowOf(std::string_view word) {
    for (std::size_t row = 0; row < zuv::ScriptableCommands.size(); ++row)
        if (zuv::ScriptableCommands[row].word == word)
            return row;
    return zuv::ScriptableCommands.size();
}

// How each command it was given ended, in the order they ended.
struct Outcomes {
    std::vector<std::pair<InputTime, ScriptedOutcome>> seen;

    // The arrival time doubles as the command's identity in seen; the text that comes with the
    // outcome is dropped. The callback holds a pointer to this Outcomes, which must therefore stay
    // where it is while a command can still report.
    ScriptedCommand command(std::string_view word, InputTime arrived) {
        return {RowOf(word), arrived, [this, arrived](ScriptedOutcome outcome, const std::string&) {
                    seen.emplace_back(arrived, outcome);
                }};
    }
};

} // namespace

// Follows a command along its way: words are parsed into steps, commands wait in
// ScriptedCommandQueue under their arrival time, and ScriptedCommandPlayer runs them on a TForm1.
// The forms are built on rec_.port and the tests read the writes back from rec_. Arrival times are
// plain numbers chosen by the tests.
class ScriptedCommandsTest : public QObject {
    Q_OBJECT

    RecordingFixture rec_;

private slots:
    // Qt Test calls this before each test function and before each row of a table, so no writes
    // carry over.
    void init() { rec_.clear(); }

    // Each word plays the writes of the button of the same caption,
    // written out here by hand from the robot's wiring.
    void eachWordRunsItsButton_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QStringList>("writes");
        QTest::newRow("avanti") << "avanti"
                                << "Avanti" << CommandWrites({0x99, 0xA5, 0x66, 0x5A});
        QTest::newRow("indietro") << "indietro"
                                  << "Indietro" << CommandWrites({0x99, 0x5A, 0x66, 0xA5});
        QTest::newRow("destra") << "destra"
                                << "Destra" << CommandWrites({0x99, 0x55, 0x66, 0xAA});
        QTest::newRow("sinistra") << "sinistra"
                                  << "Sinistra" << CommandWrites({0x99, 0xAA, 0x66, 0x55});
        // The single-track rows give a cross-check for the four above, whose bytes are theirs
        // joined by OR. avanti is both tracks forward: 0x09|0x90 = 0x99, 0x05|0xA0 = 0xA5,
        // 0x06|0x60 = 0x66, 0x0A|0x50 = 0x5A. destra joins left forward with right backward:
        // 0x05|0x50 = 0x55.
        QTest::newRow("left track forward")
            << "cingolo-sinistro-avanti"
            << "CingoloSinistroAvanti" << CommandWrites({0x09, 0x05, 0x06, 0x0A});
        QTest::newRow("left track backward")
            << "cingolo-sinistro-indietro"
            << "CingoloSinistroIndietro" << CommandWrites({0x09, 0x0A, 0x06, 0x05});
        QTest::newRow("right track forward")
            << "cingolo-destro-avanti"
            << "CingoloDestroAvanti" << CommandWrites({0x90, 0xA0, 0x60, 0x50});
        QTest::newRow("right track backward")
            << "cingolo-destro-indietro"
            << "CingoloDestroIndietro" << CommandWrites({0x90, 0x50, 0x60, 0xA0});
        QTest::newRow("folle") << "folle"
                               << "Folle" << Release;
    }
    void eachWordRunsItsButton() {
        QFETCH(QString, word);
        QFETCH(QString, method);
        QFETCH(QStringList, writes);
        const zuv::CommandScript script = zuv::ParseCommandWords({word});
        QVERIFY(!script.fault);
        QCOMPARE(script.steps.size(), std::size_t{1});
        QCOMPARE(zuv::MethodOf(script.steps[0]), method);
        // The row index is one of the kinds a step can hold. With another kind std::get throws,
        // and the test fails here.
        const std::size_t row = std::get<std::size_t>(script.steps[0]);
        TForm1 form(rec_.port);
        const auto& button = zuv::ScriptableCommands[row].button;
        QVERIFY(form.runHandlerOf(QString::fromLatin1(button.data(), qsizetype(button.size()))));
        // The whole record is compared, and it was last cleared before the form was built, so
        // building a TForm1 must write nothing either.
        QCOMPARE(rec_.writes(), writes);
    }

    // "esci!" is the operator's alone; every other button is a script's too.
    void scriptsReachEveryButtonButTheExit() {
        TForm1 form(rec_.port);
        QStringList buttons;
        for (const zuv::ScriptableCommand& command : zuv::ScriptableCommands)
            buttons << QString::fromLatin1(command.button.data(), qsizetype(command.button.size()));
        QStringList panel;
        for (const QPushButton* button : form.findChildren<QPushButton*>())
            if (button != form.Exit)
                panel << button->objectName();
        // Sorted because the table and the panel need not share an order. Duplicates still count,
        // so a new button needs exactly one row in the table.
        buttons.sort();
        panel.sort();
        QCOMPARE(buttons, panel);
        QVERIFY(!form.runHandlerOf(u"nessuno"));
        QVERIFY(rec_.writes().isEmpty());
    }

    void scriptsAreRead_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QString>("fault");
        QTest::newRow("one a line") << "avanti\ndestra\nfolle\n"
                                    << QStringList{"avanti", "destra", "folle"} << "";
        QTest::newRow("comments, blanks, spaces, case")
            << "# un quadrato\n\n  Avanti  # primo lato\n\tDESTRA\n#fine"
            << QStringList{"avanti", "destra"} << "";
        QTest::newRow("the stop") << "avanti\nferma\n" << QStringList{"avanti", "ferma"} << "";
        QTest::newRow("empty") << "# niente\n\n" << QStringList{} << "";
        QTest::newRow("unknown word, its line") << "avanti\n\navantii\n"
                                                << QStringList{} << "prova.txt, riga 3";
        QTest::newRow("two on a line") << "avanti destra\n" << QStringList{} << "uno per riga";
        QTest::newRow("esci! is no command") << "esci!\n" << QStringList{} << "non è un comando";
        // Ignoring case does not make this match: the word for that method has hyphens,
        // cingolo-destro-avanti.
        QTest::newRow("a method name is no word") << "CingoloDestroAvanti\n"
                                                  << QStringList{} << "non è un comando";
    }
    void scriptsAreRead() {
        QFETCH(QString, text);
        QFETCH(QStringList, words);
        QFETCH(QString, fault);
        const zuv::CommandScript script = zuv::ParseCommandLines(text, "prova.txt");
        QStringList read;
        for (const zuv::ScriptStep& step : script.steps)
            read << zuv::WordOf(step);
        QCOMPARE(read, words);
        // Checked both ways: a good script must report no fault, and a bad one must report some.
        QCOMPARE(script.fault.has_value(), !fault.isEmpty());
        if (script.fault)
            QVERIFY2(script.fault->contains(fault), qPrintable(*script.fault));
    }

    // A wrong word anywhere: nothing of the command line is played.
    void aWrongWordRefusesTheWholeLine() {
        const zuv::CommandScript script = zuv::ParseCommandWords({"avanti", "destra", "volare"});
        QVERIFY(script.steps.empty());
        QVERIFY(script.fault);
        QVERIFY2(script.fault->contains("«volare» (argomento 3)"), qPrintable(*script.fault));
    }

    void queueKeepsItsOrderAndItsLimit() {
        int wakes = 0;
        ScriptedCommandQueue queue([&] { ++wakes; });
        Outcomes outcomes;
        for (InputTime t = 1; t <= ScriptedCommandQueue::Limit; ++t)
            QCOMPARE(queue.push(outcomes.command("avanti", t)),
                     ScriptedCommandQueue::Admission::Accepted);
        QCOMPARE(queue.push(outcomes.command("avanti", 999)),
                 ScriptedCommandQueue::Admission::Full);
        // Limit + 1 commands were pushed but the last was refused, so a refused push must not wake
        // anyone.
        QCOMPARE(wakes, int(ScriptedCommandQueue::Limit));
        QCOMPARE(queue.waiting(), ScriptedCommandQueue::Limit);
        // Taken in arrival order, and only what came before the time asked.
        QCOMPARE(queue.popArrivedBefore(InputTime{1}).has_value(), false);
        // The bound is strict: asking before 1 gave nothing although the head arrived at 1, and
        // asking before 2 gives it. std::nullopt sets no bound and takes the head.
        QCOMPARE(queue.popArrivedBefore(InputTime{2})->arrived, InputTime{1});
        QCOMPARE(queue.popArrivedBefore(std::nullopt)->arrived, InputTime{2});
        // Room again for one.
        QCOMPARE(queue.push(outcomes.command("avanti", 1000)),
                 ScriptedCommandQueue::Admission::Accepted);
        // Pushing, refusing and popping report no outcome. Whoever pushes learns of a refusal from
        // the return value.
        QVERIFY(outcomes.seen.empty());
    }

    // The window system's clock wraps after 49.7 days; a stop just after the
    // wrap still covers what came just before it.
    void aStopTakesWhatCameNoLater_data() {
        QTest::addColumn<InputTime>("first");
        QTest::addColumn<InputTime>("stop");
        QTest::newRow("plain") << InputTime{1000} << InputTime{1002};
        // The five arrivals are 0xFFFFFFFE, 0xFFFFFFFF, 0, 1 and 2, and the stop at 0 must cover
        // the first three. A plain comparison of the numbers would find the first two later than
        // the stop and leave them waiting.
        QTest::newRow("across the wrap") << InputTime{0xFFFFFFFE} << InputTime{0};
    }
    void aStopTakesWhatCameNoLater() {
        QFETCH(InputTime, first);
        QFETCH(InputTime, stop);
        ScriptedCommandQueue queue({});
        Outcomes outcomes;
        for (InputTime i = 0; i < 5; ++i)
            QCOMPARE(queue.push(outcomes.command("destra", InputTime(first + i))),
                     ScriptedCommandQueue::Admission::Accepted);
        std::vector<ScriptedCommand> taken = queue.takeArrivedNoLaterThan(stop);
        zuv::Finish(taken, ScriptedOutcome::Stopped);
        // first, first+1 and first+2 (the stop's own millisecond) are covered.
        QCOMPARE(outcomes.seen.size(), std::size_t{3});
        // A command of the stop's own time is covered, whereas popArrivedBefore leaves out one of
        // the time asked.
        QCOMPARE(outcomes.seen.back().first, stop);
        QCOMPARE(queue.firstArrival(), std::optional<InputTime>(InputTime(stop + 1)));
    }

    void aClosedQueueRefusesAndHandsBack() {
        ScriptedCommandQueue queue({});
        Outcomes outcomes;
        QCOMPARE(queue.push(outcomes.command("avanti", 5)),
                 ScriptedCommandQueue::Admission::Accepted);
        // close() hands back what was waiting instead of dropping it, so the caller can still tell
        // those commands how they ended.
        std::vector<ScriptedCommand> left = queue.close();
        QCOMPARE(left.size(), std::size_t{1});
        QCOMPARE(queue.push(outcomes.command("avanti", 6)),
                 ScriptedCommandQueue::Admission::Closed);
        QCOMPARE(queue.waiting(), std::size_t{0});
    }

    // A press plays, before itself, the commands that came before it, and
    // only those; a stop drops those it covers without a write.
    void thePlayerGivesCommandsTheirTurn() {
        TForm1 form(rec_.port);
        zuv::StopLatch latch;
        // Nothing in this test runs the event loop, so the player acts just when playArrivedBefore
        // is called. A turn of the loop in between could play the waiting commands early.
        zuv::ScriptedCommandPlayer player(form, latch);
        Outcomes outcomes;
        for (const auto& [word, at] :
             {std::pair{"avanti", 100u}, {"destra", 200u}, {"folle", 300u}})
            QCOMPARE(player.queue().push(outcomes.command(word, at)),
                     ScriptedCommandQueue::Admission::Accepted);
        player.playArrivedBefore(250);
        QCOMPARE(rec_.writes(),
                 CommandWrites({0x99, 0xA5, 0x66, 0x5A}) + CommandWrites({0x99, 0x55, 0x66, 0xAA}));
        // A press with no time plays nothing of the queue before itself.
        player.playArrivedBefore(std::nullopt);
        QCOMPARE(player.queue().waiting(), std::size_t{1});
        rec_.clear();
        // The stop has the same time as folle, which it must cover. The bound of 400 alone would
        // let folle play, so the empty record shows that the latch held it back.
        latch.request(300);
        player.playArrivedBefore(400);
        QVERIFY(rec_.writes().isEmpty());
        const std::vector<std::pair<InputTime, ScriptedOutcome>> expected{
            {100, ScriptedOutcome::Played},
            {200, ScriptedOutcome::Played},
            {300, ScriptedOutcome::Stopped}};
        QCOMPARE(outcomes.seen, expected);
    }

    // Left alone, the player plays what waits through the event loop; once
    // closed, what waits and what comes is told so and nothing is written.
    void thePlayerPlaysOnItsOwnUntilClosed() {
        TForm1 form(rec_.port);
        zuv::StopLatch latch;
        auto player = std::make_unique<zuv::ScriptedCommandPlayer>(form, latch);
        Outcomes outcomes;
        QCOMPARE(player->queue().push(outcomes.command("sinistra", 10)),
                 ScriptedCommandQueue::Admission::Accepted);
        // Runs the event loop until the command has ended or the wait times out; no call to the
        // player is made here.
        QTRY_COMPARE(outcomes.seen.size(), std::size_t{1});
        QCOMPARE(outcomes.seen[0].second, ScriptedOutcome::Played);
        QCOMPARE(rec_.writes(), CommandWrites({0x99, 0xAA, 0x66, 0x55}));
        rec_.clear();
        QCOMPARE(player->queue().push(outcomes.command("avanti", 20)),
                 ScriptedCommandQueue::Admission::Accepted);
        player->close();
        QCOMPARE(player->queue().push(outcomes.command("avanti", 30)),
                 ScriptedCommandQueue::Admission::Closed);
        // Gives a wake left over from the push at 20 its chance to run. After close() it must play
        // nothing.
        QCoreApplication::processEvents();
        // The commands of 10 and 20 are the two. The one of 30 was refused at the door and gets no
        // outcome.
        QCOMPARE(outcomes.seen.size(), std::size_t{2});
        QCOMPARE(outcomes.seen[1].second, ScriptedOutcome::Closed);
        QVERIFY(rec_.writes().isEmpty());
    }
};

// The forms are widgets and need a QApplication, which the guiless main does not create.
QTEST_MAIN(ScriptedCommandsTest)
#include "tst_scripted_commands.moc"
