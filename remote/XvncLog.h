#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zuv {

// Xvnc's messages, read from its standard error as they come: cut into
// lines (a line longer than the bound is cut there, so that a server gone
// mad cannot fill the launcher's memory) and searched for the reason of a
// fatal error, which the launcher says when Xvnc does not start.
class XvncLog {
public:
    // The lines now whole, each with its newline.
    std::vector<std::string> feed(std::string_view text);
    // The rest, once Xvnc has ended.
    std::string rest();

    // What Xvnc said after "Fatal server error:", on the same or the next
    // line (without its "(EE)" marks); empty while it has said none.
    const std::string& fatalReason() const noexcept { return fatal_; }

private:
    void look(std::string_view line);

    std::string pending_;
    std::string fatal_;
    bool fatalNext_ = false;
};

inline constexpr std::size_t LongestXvncLine = 4096;

} // namespace zuv
