#!/usr/bin/env python3
"""Writes the seed corpus in fuzz/corpus/<target>/.

Each ProcessBufferFuzz seed is a small script in the byte layout that
ProcessBufferFuzz.cpp reads front to back; the seeds cover the formats, the
stream lifecycle and the awkward calls the fuzzer then mutates from. The
ParamRecordFuzz seeds are records, good and damaged; the PresetTextFuzz
seeds are text presets, good and bad, and one block (first byte 0xB1) for
the trip of any block through text.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# ---- ProcessBufferFuzz -------------------------------------------------------
RATES = [8000, 11025, 22050, 44100, 48000, 88200, 96000, 176400, 192000, 384000]
OP_OPEN, OP_CLOSE, OP_RECEIVE, OP_TAIL, OP_LEVEL, OP_SWITCH, OP_PARAMS, OP_MISC = 0, 1, 2, 5, 6, 7, 8, 9
MODE_DISC, MODE_CONT, MODE_TAIL = 0, 1, 2


def u8(v):
    return struct.pack('<B', v)


def u16(v):
    return struct.pack('<H', v)


def u32(v):
    return struct.pack('<I', v)


def f32(v):
    return struct.pack('<f', v)


def fmt(bits, channels, rate):
    tag = {8: 0, 16: 0, 32: 1}.get(bits)
    out = u8(tag) if tag is not None else u8(0)
    out += {8: u8(0), 16: u8(1), 32: u8(2)}.get(bits, u8(3) + u16(bits))
    out += u8(0 if channels == 1 else 1 if channels == 2 else channels)
    if rate in RATES:
        out += u8(RATES.index(rate))
    elif rate == 768000:
        out += u8(10)
    elif rate == 1:
        out += u8(11)
    else:
        out += u8(12) + u32(rate - 1)
    return out


def params(kind):  # 0 defaults, 2 every control at its top, 3 all zero
    return u8(kind)


def open_():
    return u8(OP_OPEN) + u8(0)


def close():
    return u8(OP_CLOSE)


def noise(level, seed):
    return u8(3) + u8(level) + u32(seed)


def extremes(picks):
    return u8(1) + bytes(picks)


def silence():
    return u8(2)


def receive(frames, data, mode=MODE_CONT, capacity=None, feed=True, nulls=0):
    out = u8(OP_RECEIVE) + u8(mode) + u8(0x80 | nulls if nulls else 0) + u16(frames)
    if capacity is None:
        out += u8(0)
    else:
        out += u8(4) + u16(capacity)
    return out + data + u8(1 if feed else 0)


def tail(capacity, begin=True, nulls=0):
    return u8(OP_TAIL) + u8(0) + u8(0x80 | nulls if nulls else 0) + u16(capacity) + u8(1 if begin else 0)


def set_level(field, value):
    return u8(OP_LEVEL) + u8(field + 2) + f32(value)


def begin_tail():
    return u8(OP_MISC) + u8(1)


def stream(frames, level, seed, calls=4):
    out = b''
    for i in range(calls):
        out += receive(frames, noise(level, seed + i), MODE_DISC if i == 0 else MODE_CONT)
    return out


def process_buffer_seeds():
    seeds = {}
    seeds['cd_stereo'] = fmt(16, 2, 44100) + params(0) + open_() + stream(441, 64, 1) + tail(441) + close()
    for rate in RATES + [768000, 1]:
        for ch in (1, 2):
            # Close and reopen so the second stream discards the full compensation.
            seeds['max_%d_%s' % (rate, 'stereo' if ch == 2 else 'mono')] = (
                fmt(32, ch, rate) + params(2) + open_() + close() + open_() + stream(4096, 255, rate, 3) +
                tail(500) + close())
    seeds['float_extremes'] = (fmt(32, 2, 48000) + params(0) + open_() +
                               receive(64, extremes(range(128))) + stream(1024, 64, 9, 2) + tail(4096))
    seeds['pcm8_mono'] = fmt(8, 1, 22050) + params(2) + open_() + stream(2000, 128, 5) + tail(1)
    seeds['pcm16_extremes'] = fmt(16, 1, 96000) + params(2) + open_() + receive(32, extremes(range(32))) + tail(100)
    seeds['unsupported_width'] = fmt(24, 2, 44100) + params(0) + open_() + stream(100, 64, 2, 1) + tail(100)
    seeds['three_channels'] = fmt(16, 3, 44100) + params(0) + open_() + stream(100, 64, 2, 1) + tail(100)
    seeds['small_capacity'] = (fmt(16, 2, 44100) + params(2) + open_() + close() + open_() +
                               receive(3000, noise(64, 3), capacity=700) + receive(2000, silence(), capacity=0))
    seeds['null_counts'] = (fmt(32, 1, 44100) + params(0) + open_() + receive(500, noise(64, 4), nulls=0x2) +
                            receive(500, noise(64, 4), nulls=0x8) + receive(500, noise(64, 4), nulls=0x5) +
                            tail(200, nulls=0x8) + tail(200))
    seeds['input_during_tail'] = (fmt(32, 2, 44100) + params(0) + open_() + stream(441, 64, 6, 2) + begin_tail() +
                                  receive(2000, noise(64, 7), capacity=100, feed=False) + tail(441, begin=False))
    seeds['process_before_open'] = fmt(16, 2, 44100) + params(0) + receive(441, noise(64, 8)) + tail(441) + open_()
    seeds['param_writes'] = (fmt(32, 2, 44100) + params(0) + open_() + stream(441, 64, 10, 1) +
                             set_level(9, 1.0) + set_level(10, 1.0) + set_level(12, 1.0) + set_level(11, float('nan')) +
                             stream(441, 64, 11, 2) + set_level(17, 1.0) + stream(441, 64, 12, 1) + tail(441))
    return seeds


# ---- ParamRecordFuzz -----------------------------------------------------------
CONTROL_ID = struct.pack('<IHH', 0x7EBC636E, 0xE1E1, 0x4CEF) + bytes([0xB3, 0xA3, 0x2C, 0xA8, 0xC7, 0xB0, 0xB9, 0x30])
DEFAULTS = [0.0, 0.0, 0.0, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.5, 0.5]


def record(values, size=104, ident=CONTROL_ID):
    return u32(size) + ident + b''.join(f32(v) for v in values)


def param_record_seeds():
    wild = [float('nan'), float('inf'), float('-inf'), -1.0, 2.0, -0.0, 1e-45, 0.999999, 3e38] + DEFAULTS[9:]
    return {
        'defaults': record(DEFAULTS),
        'wild_values': record(wild),
        'truncated': record(DEFAULTS)[:60],
        'header_only': record(DEFAULTS)[:20],
        'one_byte_long': record(DEFAULTS) + b'\0',
        'wrong_size': record(DEFAULTS, size=84),
        'wrong_id': record(DEFAULTS, ident=bytes(16)),
        'empty': b'',
    }


# ---- PresetTextFuzz --------------------------------------------------------------
BLOCK_MODE = 0xB1


def preset_text_seeds():
    block = [0.6, 0.1234567, 1e-38, 0.75, 0.3, 0.5, 0.0, 1.0, 0.999999, 0.5, 0.25, -0.0, 0.3, 0.5, 0, 1, 1, 0, 1,
             0.425, 0.7]
    return {
        'written': b'# Veltrane preset\nbass            = 60 %\neqLow           = +5 dB\n'
                   b'limit           = 6 dB\neqOn            = off\nvolumeLeft      = -3 dB\n',
        'hand': b'\xef\xbb\xbf  limit=0.3 # c\r\n\n\tbypass = on\nreserved16=0.1\n',
        'clamped': b'bass = 150 %\neqHigh = -25dB\nstereo = 2\n',
        'unknown': b'bass = 1 %\nbas = 2\n',
        'wrong_unit': b'bass = 3 dB\n',
        'twice': b'bass = 1\nbass = 2\n',
        'odd_numbers': b'eqOn = 1e-30\nvolumeRight = nan dB\nreverbMix = inf %\n',
        'empty': b'',
        'block': bytes([BLOCK_MODE]) + b''.join(f32(v) for v in block),
    }


def write(target, seeds):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    write('ProcessBufferFuzz', process_buffer_seeds())
    write('ParamRecordFuzz', param_record_seeds())
    write('PresetTextFuzz', preset_text_seeds())
