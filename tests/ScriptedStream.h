#pragma once

#include "ByteStream.h"

#include <algorithm>
#include <string>

// A ByteStream whose other side is written out in advance: it reads
// `input` (in pieces of at most `piece` bytes, as a network cuts them), and
// keeps what is written to it in `output`. Once `input` is used up it reads
// as the other side gone.
class ScriptedStream final : public zuv::ByteStream {
public:
    explicit ScriptedStream(std::string input, std::size_t piece = 1 << 20)
        : input(std::move(input))
        , piece(piece) {}

    std::size_t readSome(char* data, std::size_t size) override {
        const std::size_t taken = std::min({size, piece, input.size() - read});
        std::copy_n(input.data() + read, taken, data);
        read += taken;
        return taken;
    }
    bool writeAll(const char* data, std::size_t size) override {
        output.append(data, size);
        return true;
    }
    using zuv::ByteStream::writeAll;
    bool buffered() const override { return read < input.size(); }
    int fd() const override { return -1; }

    std::string input;
    std::size_t piece;
    std::size_t read = 0;
    std::string output;
};
