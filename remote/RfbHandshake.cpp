/*
 * Speaks the server's half of RFB's opening to a viewer and the client's half to Xvnc. For a
 * viewer, ReadViewerCredentials runs first and SendSecurityResult second, because the form of a
 * refusal depends on the minor version kept in the credentials. PassXvncOpening goes as far as
 * Xvnc's security result, so after success on both sides each stream stands just before
 * ClientInit. A read or write that fails ends the exchange at once.
 */
#include "RfbHandshake.h"

#include <cstdint>
#include <vector>

namespace zuv {

namespace {

constexpr std::uint8_t SecurityNone = 1;
constexpr std::uint8_t SecurityVeNCrypt = 19;
constexpr std::uint32_t VeNCryptPlain = 256;
constexpr std::size_t LongestReason = 4096;

// Needs at least `at` + 4 bytes in the string; callers read the exact length first. The cast to
// unsigned char keeps a byte such as 0xFF from being sign-extended over the higher ones. Bytes 00
// 00 01 00 give 256.
std::uint32_t Big32(const std::string& bytes, std::size_t at = 0) {
    return (std::uint32_t{static_cast<unsigned char>(bytes[at])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8) |
           static_cast<unsigned char>(bytes[at + 3]);
}

std::string Bytes32(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>((value >> 16) & 0xFF),
            static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
}

// A reason after a failure: its length, then the text, bounded.
std::string ReadReason(ByteStream& stream) {
    std::string length;
    std::string reason;
    if (!stream.readExactly(length, 4))
        return "(nessun motivo)";
    // Checked before reading, so a length from the wire never asks for more than 4096 bytes.
    const std::uint32_t size = Big32(length);
    if (size > LongestReason || !stream.readExactly(reason, size))
        return "(motivo illeggibile)";
    return reason;
}

} // namespace

std::optional<ViewerCredentials> ReadViewerCredentials(ByteStream& viewer) {
    ViewerCredentials credentials;
    std::string version;
    if (!viewer.writeAll("RFB 003.008\n") || !viewer.readExactly(version, 12))
        return std::nullopt;
    // The whole line must match: RFB 003.003 ends here, as in that version the server picks the
    // security type and the viewer gets no list.
    if (version == "RFB 003.008\n")
        credentials.minor = 8;
    else if (version == "RFB 003.007\n")
        credentials.minor = 7;
    else
        return std::nullopt;
    std::string choice;
    // One security type offered: VeNCrypt.
    if (!viewer.writeAll(std::string{'\x01', static_cast<char>(SecurityVeNCrypt)}) ||
        !viewer.readExactly(choice, 1) || static_cast<unsigned char>(choice[0]) != SecurityVeNCrypt)
        return std::nullopt;
    // VeNCrypt 0.2: its version, the viewer's, an acknowledgement, the
    // subtypes offered (Plain alone) and the viewer's pick.
    std::string answer;
    // Built from characters, because a string made from a literal would stop at the zero byte.
    const std::string version02{'\0', '\x02'};
    if (!viewer.writeAll(version02) || !viewer.readExactly(answer, 2) || answer != version02)
        return std::nullopt;
    // The zero accepts the version, the 01 counts the subtypes, then comes the subtype itself: 00
    // 01 00 00 01 00.
    if (!viewer.writeAll(std::string{'\0', '\x01'} + Bytes32(VeNCryptPlain)) ||
        !viewer.readExactly(answer, 4) || Big32(answer) != VeNCryptPlain)
        return std::nullopt;
    std::string lengths;
    if (!viewer.readExactly(lengths, 8))
        return std::nullopt;
    // Both lengths come before either text, so 3 and 8 mean three bytes of name, then eight of
    // password. Both limits are tested before anything more is read.
    const std::uint32_t userLength = Big32(lengths);
    const std::uint32_t passwordLength = Big32(lengths, 4);
    if (userLength > LongestViewerUser || passwordLength > LongestViewerPassword ||
        !viewer.readExactly(credentials.user, userLength) ||
        !viewer.readExactly(credentials.password, passwordLength))
        return std::nullopt;
    return credentials;
}

bool SendSecurityResult(ByteStream& viewer, const ViewerCredentials& credentials, bool accepted,
                        const std::string& reason) {
    if (accepted)
        return viewer.writeAll(Bytes32(0));
    // A 3.7 viewer expects no reason, and extra bytes would be out of step with the protocol.
    std::string bytes = Bytes32(1);
    if (credentials.minor >= 8)
        bytes += Bytes32(static_cast<std::uint32_t>(reason.size())) + reason;
    return viewer.writeAll(bytes);
}

std::string PassXvncOpening(ByteStream& xvnc) {
    std::string version;
    if (!xvnc.readExactly(version, 12))
        return "Xvnc non ha risposto sul suo socket";
    if (version.compare(0, 8, "RFB 003.") != 0 || version.back() != '\n')
        return "Xvnc non ha parlato RFB sul suo socket";
    std::string count;
    if (!xvnc.writeAll("RFB 003.008\n") || !xvnc.readExactly(count, 1))
        return "Xvnc ha chiuso la connessione";
    const auto offered = static_cast<unsigned char>(count[0]);
    // Zero types offered is a refusal, and a reason follows in place of the list.
    if (offered == 0)
        return "Xvnc ha rifiutato la connessione: " + ReadReason(xvnc);
    std::string types;
    if (!xvnc.readExactly(types, offered))
        return "Xvnc ha chiuso la connessione";
    if (types.find(static_cast<char>(SecurityNone)) == std::string::npos)
        return "Xvnc chiede una password sul suo socket privato";
    // With 3.8 a result follows even the type without a password. Left unread, these four bytes
    // would be taken for the start of what follows ClientInit.
    std::string result;
    if (!xvnc.writeAll(std::string(1, static_cast<char>(SecurityNone))) ||
        !xvnc.readExactly(result, 4))
        return "Xvnc ha chiuso la connessione";
    if (Big32(result) != 0)
        return "Xvnc ha rifiutato la connessione: " + ReadReason(xvnc);
    return {};
}

} // namespace zuv
