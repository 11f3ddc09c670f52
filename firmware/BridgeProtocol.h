/* The serial bridge's wire protocol, shared by the firmware (C, avr-libc) and
 * the program's serial backend (C++), so that each constant lives here only.
 *
 * Host to bridge, one frame per register write, four bytes:
 *
 *     header   0x80 | kind         the only byte of a frame with bit 7 set
 *     high     value >> 4          0x00..0x0F
 *     low      value & 0x0F        0x00..0x0F
 *     check    CRC-7 of header, value (polynomial x^7 + x^3 + 1, as in SD cards)
 *
 * A header byte always starts a new frame and drops any unfinished one, and
 * body bytes outside a frame are ignored, so the receiver finds its footing
 * again at the next header after a lost, added or damaged byte. A frame acts
 * only when its three body bytes are in range and the check matches: any one
 * damaged byte is caught, and a damaged or incomplete frame changes no pin.
 *
 * Bridge to host: one line of text, BRIDGE_IDENT_PREFIX, the protocol version
 * in decimal, "\n"; sent once at reset and again for each identify frame.
 */
#ifndef ZUV_BRIDGE_PROTOCOL_H
#define ZUV_BRIDGE_PROTOCOL_H

#include <stdint.h>

#define BRIDGE_BAUD 115200UL
#define BRIDGE_PROTOCOL_VERSION 1
#define BRIDGE_IDENT_PREFIX "ZUVBRIDGE "
#define BRIDGE_FRAME_LENGTH 4

#define BRIDGE_HEADER_FLAG 0x80
#define BRIDGE_KIND_DATA 0x01     /* value goes to D0..D7 */
#define BRIDGE_KIND_CONTROL 0x02  /* bit 0 of value goes to STROBE, the rest is ignored */
#define BRIDGE_KIND_IDENTIFY 0x03 /* value is the host's protocol version; answered by the line */

static inline uint8_t BridgeCrc7(uint8_t header, uint8_t value) {
    const uint8_t bytes[2] = {header, value};
    uint8_t crc = 0;
    for (uint8_t i = 0; i < 2; ++i) {
        uint8_t byte = bytes[i];
        for (uint8_t bit = 0; bit < 8; ++bit) {
            crc = (uint8_t)(crc << 1);
            if ((byte ^ crc) & 0x80)
                crc ^= 0x09;
            byte = (uint8_t)(byte << 1);
        }
    }
    return (uint8_t)(crc & 0x7F);
}

/* Fills frame[0..3] for one write of `value` with the given kind. */
static inline void BridgeEncodeFrame(uint8_t kind, uint8_t value,
                                     uint8_t frame[BRIDGE_FRAME_LENGTH]) {
    const uint8_t header = (uint8_t)(BRIDGE_HEADER_FLAG | kind);
    frame[0] = header;
    frame[1] = (uint8_t)(value >> 4);
    frame[2] = (uint8_t)(value & 0x0F);
    frame[3] = BridgeCrc7(header, value);
}

#endif
