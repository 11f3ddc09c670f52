/*
 * Collects Xvnc's output in pieces of any size, hands it back as lines and keeps the first fatal
 * reason it finds. Text without a newline waits in pending_ between calls to feed; rest hands over
 * what remains at the end. Both pass their lines to look, which remembers through fatalNext_ that
 * the reason is still to come.
 */
#include "XvncLog.h"

namespace zuv {

namespace {

constexpr std::string_view FatalMark = "Fatal server error:";

std::string_view Cleaned(std::string_view line) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    // Until a round takes nothing more off.
    for (std::size_t size = line.size() + 1; size != line.size();) {
        // Marks and blanks can hide each other: "(EE) (EE) x" needs two rounds to become "x", and
        // a third to see that nothing changed.
        size = line.size();
        while (!line.empty() && blank(line.front()))
            line.remove_prefix(1);
        while (!line.empty() && blank(line.back()))
            line.remove_suffix(1);
        if (line.substr(0, 4) == "(EE)")
            line.remove_prefix(4);
        if (line.size() >= 4 && line.substr(line.size() - 4) == "(EE)")
            line.remove_suffix(4);
    }
    return line;
}

} // namespace

std::vector<std::string> XvncLog::feed(std::string_view text) {
    std::vector<std::string> lines;
    pending_.append(text);
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = pending_.find('\n', start);
        if (end == std::string::npos) {
            // What stays pending is shorter than the bound; a longer unfinished line leaves in
            // pieces, each given its own newline.
            if (pending_.size() - start < LongestXvncLine)
                break;
            lines.push_back(pending_.substr(start, LongestXvncLine) + "\n");
            start += LongestXvncLine;
            continue;
        }
        lines.push_back(pending_.substr(start, end + 1 - start));
        start = end + 1;
    }
    pending_.erase(0, start);
    for (const std::string& line : lines)
        look(line);
    return lines;
}

std::string XvncLog::rest() {
    std::string last = std::move(pending_);
    pending_.clear();
    if (!last.empty()) {
        look(last);
        last += '\n';
    }
    return last;
}

void XvncLog::look(std::string_view line) {
    if (!fatal_.empty())
        return;
    const std::string_view cleaned = Cleaned(line);
    // Blank lines after the mark are passed over: the reason is the first line with text left.
    if (fatalNext_) {
        if (!cleaned.empty())
            fatal_ = std::string(cleaned);
        return;
    }
    const std::size_t at = cleaned.find(FatalMark);
    if (at == std::string_view::npos)
        return;
    const std::string_view after = Cleaned(cleaned.substr(at + FatalMark.size()));
    if (after.empty())
        fatalNext_ = true;
    else
        fatal_ = std::string(after);
}

} // namespace zuv
