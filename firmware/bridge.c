/* The robot's eight output lines on an Arduino Uno or Nano (ATmega328P, 16 MHz):
 * frames from the USART (see BridgeProtocol.h) set D0..D7 on Arduino pins 2..9
 * and STROBE on pin 10. Pins 0 and 1 stay with the USART, pin 13 with the
 * bootloader's LED.
 *
 * The lines are latched: a pin keeps its value until a frame changes it. At
 * reset every line is an output at 0 before the USART is even switched on.
 */
#include "BridgeProtocol.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <avr/wdt.h>
#include <stdbool.h>

/* D0..D5 are PD2..PD7 (Arduino 2..7), D6..D7 are PB0..PB1 (Arduino 8, 9),
 * STROBE is PB2 (Arduino 10). No port of the 328P has eight free pins beside
 * the USART, so a data write takes two port writes, one cycle apart. */
#define PORTD_DATA_MASK 0xFC
#define PORTB_DATA_MASK 0x03
#define PORTB_STROBE_BIT 2
#define PORTB_MASK (PORTB_DATA_MASK | (1 << PORTB_STROBE_BIT))

/* A bootloader may leave by a watchdog reset, and after one the watchdog
 * stays armed until its flag is cleared: the bridge would then restart every
 * few milliseconds. So it is disarmed before anything else runs. */
void DisarmWatchdog(void) __attribute__((naked, used, section(".init3")));
void DisarmWatchdog(void) {
    MCUSR = 0;
    wdt_disable();
}

static volatile bool identifyRequested = true; /* announce ourselves once at reset */

static void SetData(uint8_t value) {
    const uint8_t toD = (uint8_t)((PORTD & ~PORTD_DATA_MASK) | (uint8_t)(value << 2));
    const uint8_t toB = (uint8_t)((PORTB & ~PORTB_DATA_MASK) | (value >> 6));
    PORTD = toD;
    PORTB = toB;
}

static void SetStrobe(uint8_t value) {
    if (value & 0x01)
        PORTB |= (1 << PORTB_STROBE_BIT);
    else
        PORTB &= (uint8_t)~(1 << PORTB_STROBE_BIT);
}

static void Act(uint8_t header, uint8_t value) {
    switch (header & ~BRIDGE_HEADER_FLAG) {
    case BRIDGE_KIND_DATA:
        SetData(value);
        break;
    case BRIDGE_KIND_CONTROL:
        SetStrobe(value);
        break;
    case BRIDGE_KIND_IDENTIFY:
        identifyRequested = true;
        break;
    default: /* a kind this version does not know: ignored, like a damaged frame */
        break;
    }
}

/* The frame is parsed in the interrupt so that a pin changes as soon as the
 * check byte is in, whatever the main loop is sending. */
ISR(USART_RX_vect) {
    static uint8_t frame[BRIDGE_FRAME_LENGTH];
    static uint8_t received = 0; /* 0: waiting for a header */

    const bool framingError = (UCSR0A & ((1 << FE0) | (1 << DOR0))) != 0;
    const uint8_t byte = UDR0;
    if (framingError) {
        received = 0;
        return;
    }
    if (byte & BRIDGE_HEADER_FLAG) {
        frame[0] = byte;
        received = 1;
        return;
    }
    if (received == 0)
        return;
    frame[received++] = byte;
    if (received < BRIDGE_FRAME_LENGTH)
        return;
    received = 0;
    if (frame[1] > 0x0F || frame[2] > 0x0F)
        return;
    const uint8_t value = (uint8_t)((frame[1] << 4) | frame[2]);
    if (BridgeCrc7(frame[0], value) != frame[3])
        return;
    Act(frame[0], value);
}

static void Send(char c) {
    while (!(UCSR0A & (1 << UDRE0)))
        ;
    UDR0 = (uint8_t)c;
}

static void SendIdentification(void) {
    for (const char* c = BRIDGE_IDENT_PREFIX; *c; ++c)
        Send(*c);
    uint8_t version = BRIDGE_PROTOCOL_VERSION;
    char digits[3];
    uint8_t count = 0;
    do {
        digits[count++] = (char)('0' + version % 10);
        version /= 10;
    } while (version != 0 && count < sizeof digits);
    while (count > 0)
        Send(digits[--count]);
    Send('\n');
}

int main(void) {
    /* Lines off first, then outputs: PORTx is 0 after reset, so the pins go
     * from floating straight to low with no other value in between. */
    PORTD &= (uint8_t)~PORTD_DATA_MASK;
    PORTB &= (uint8_t)~PORTB_MASK;
    DDRD |= PORTD_DATA_MASK;
    DDRB |= PORTB_MASK;

    /* 115200 8N1 with double speed: UBRR 16 gives 117647 baud (+2.1 %), the
     * rate the Arduino core and the Uno's USB chip use too. */
    UCSR0A = (1 << U2X0);
    UBRR0 = (uint16_t)((F_CPU / (8UL * BRIDGE_BAUD)) - 1);
    UCSR0C = (1 << UCSZ01) | (1 << UCSZ00);
    UCSR0B = (1 << RXEN0) | (1 << TXEN0) | (1 << RXCIE0);

    set_sleep_mode(SLEEP_MODE_IDLE);
    sei();
    for (;;) {
        cli();
        if (identifyRequested) {
            identifyRequested = false;
            sei();
            SendIdentification();
            continue;
        }
        /* sei takes effect after the next instruction, so no byte can slip in
         * between the check above and the sleep. */
        sleep_enable();
        sei();
        sleep_cpu();
        sleep_disable();
    }
}
