#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets into tests/fuzz/corpus/ and
tests/fuzz/corpus_c_api/: named calls that reach each outcome (finite boxes,
rejected arguments, short and oversized buffers, fatal conditions, and for
the C API bad records, options and cancellation). The layouts are described
at the top of fuzz_simulate.cpp and fuzz_c_api.cpp. Run it again after
changing either."""
import math
import pathlib
import struct

RAW = 0x80  # selector of a real taken as raw bits


def real(value):
    return bytes([RAW]) + struct.pack("<f", value)


def real_bits(bits):
    return bytes([RAW]) + struct.pack("<I", bits)


def size(n):
    if n in (1, 2, 4):
        return bytes([n.bit_length() - 1]) + bytes(4)
    if n > 0 and n & (n - 1) == 0:
        k = n.bit_length() - 1
        selector = next(s for s in range(0xC0, 0xE0) if s % 31 == k)
        return bytes([selector]) + bytes(4)
    return bytes([0xE0]) + struct.pack("<i", n)


def seed(value):
    return bytes([0x40]) + struct.pack("<i", value)


def call(lx=300.0, ly=40.0, lz=30.0, points=(8, 4, 4), alias=0, alpha_eps=0.8,
         length_scale=12.0, gamma=3.9, seed_value=17, buffer=0, threads=0):
    data = real(lx) + real(ly) + real(lz)
    data += b"".join(size(n) for n in points)
    data += bytes([alias])
    for value in (alpha_eps, length_scale, gamma):
        data += real_bits(value) if isinstance(value, int) else real(value)
    return data + seed(seed_value) + bytes([buffer, threads])


INF = math.inf
NAN = math.nan
FLT_MAX = struct.unpack("<f", struct.pack("<I", 0x7F7FFFFF))[0]
DENORM_MIN = struct.unpack("<f", struct.pack("<I", 1))[0]
INT_MIN = -(2**31)

seeds = {
    "box_8x4x4": call(),
    "box_alias": call(alias=1),
    "box_alias_byte_255": call(alias=255, threads=2),
    "box_cube": call(lx=60.0, ly=30.0, lz=30.0, points=(4, 2, 2)),
    "box_1x1x1": call(points=(1, 1, 1)),
    "box_8x1x1": call(points=(8, 1, 1), alias=1),
    "box_seed_int_min": call(seed_value=INT_MIN),
    "box_gamma_zero": call(gamma=0.0),
    "box_gamma_negative": call(gamma=-3.9),
    "box_length_scale_tiny": call(length_scale=DENORM_MIN),
    "box_length_x_max": call(lx=FLT_MAX),
    "box_longer_buffer": call(buffer=0xFB),
    "fatal_alpha_eps_zero": call(alpha_eps=0.0),
    "fatal_length_scale_huge_alias": call(length_scale=1e20, alias=1),
    "fatal_length_x_tiny": call(lx=DENORM_MIN),
    "fatal_in_a_worker_row": call(lx=300.3359375, lz=19.312623977661133, alias=255,
                                  alpha_eps=3.200000047683716, length_scale=8.030821800231934,
                                  gamma=7.1942303646685856e19, threads=2),
    "rejected_length_x_negative": call(lx=-300.0),
    "rejected_length_y_nan": call(ly=NAN),
    "rejected_length_z_doubles_to_inf": call(lz=FLT_MAX),
    "rejected_points_not_power": call(points=(8, 3, 4)),
    "rejected_points_zero": call(points=(0, 4, 4)),
    "rejected_points_int_min": call(points=(8, 4, INT_MIN)),
    "rejected_points_2p30_cubed": call(points=(2**30, 2**30, 2**30)),
    "rejected_box_2p28": call(points=(1024, 512, 512)),
    "rejected_alpha_eps_negative": call(alpha_eps=-0.8),
    "rejected_length_scale_inf": call(length_scale=INF),
    "rejected_gamma_nan_payload": call(gamma=0x7FA00001),
    "short_buffer": call(buffer=0xE2),
    "empty_buffer": call(buffer=0xF0),
    "largest_box_empty_buffer": call(points=(512, 512, 512), buffer=1),
    "largest_box_x": call(points=(2**27, 1, 1), buffer=3),
    "empty_input": b"",
}



def write_corpus(folder, named_inputs):
    corpus = pathlib.Path(__file__).resolve().parent / folder
    corpus.mkdir(exist_ok=True)
    for name, data in named_inputs.items():
        (corpus / name).write_bytes(data)
    print(f"{len(named_inputs)} seeds in {corpus}")


write_corpus("corpus", seeds)

# The C API target's corpus (layout at the top of fuzz_c_api.cpp).
GENERATE, VALIDATE, FIELD_SIZE, SERIES = range(4)


def api_call(entry=GENERATE, box_size=0, lx=300.0, ly=40.0, lz=30.0, points=(8, 4, 4), alias=0,
             alpha_eps=0.8, length_scale=12.0, gamma=3.9, seed_value=17, options=None,
             buffer=0, error=0):
    data = bytes([entry, box_size]) + real(lx) + real(ly) + real(lz)
    data += b"".join(size(n) for n in points) + struct.pack("<i", alias)
    data += real(alpha_eps) + real(length_scale) + real(gamma) + seed(seed_value)
    if options is None:
        data += bytes(7)
    else:
        o = dict(size=0, threads=1, maths=0, extent=0, cache=0, cancel_at=0) | options
        threads = o["threads"]
        data += bytes([1, o["size"], threads & 0xFF if -128 < threads < 128 else 0x80])
        if not -128 < threads < 128:
            data += struct.pack("<i", threads)
        data += bytes([o["maths"] & 0xFF, o["extent"], o["cache"], o["cancel_at"]])
    return data + bytes([buffer, error])


api_seeds = {
    "generate_default_options": api_call(),
    "generate_two_threads_requested": api_call(options=dict(threads=2, extent=1)),
    "generate_alias_every_core": api_call(alias=255, options=dict(threads=0)),
    "generate_cancel_at_3": api_call(options=dict(threads=2, cancel_at=3)),
    "generate_longer_buffer": api_call(buffer=0xFB),
    "generate_no_error_record": api_call(error=1),
    "series_cached_requested": api_call(SERIES, options=dict(threads=3, extent=1, cache=1)),
    "series_cancel_at_1": api_call(SERIES, options=dict(cancel_at=1)),
    "validate_box_size_zero": api_call(VALIDATE, box_size=1),
    "validate_box_size_short": api_call(VALIDATE, box_size=2),
    "validate_box_longer_zero_tail": api_call(VALIDATE, box_size=3),
    "validate_box_longer_nonzero_tail": api_call(VALIDATE, box_size=4),
    "validate_options_size_short": api_call(VALIDATE, options=dict(size=2)),
    "validate_options_nonzero_tail": api_call(VALIDATE, options=dict(size=4)),
    "validate_threads_negative": api_call(VALIDATE, options=dict(threads=-1)),
    "validate_threads_too_many": api_call(VALIDATE, options=dict(threads=5000)),
    "validate_maths_portable": api_call(VALIDATE, options=dict(maths=1)),
    "validate_maths_unknown": api_call(VALIDATE, options=dict(maths=-1)),
    "validate_extent_unknown": api_call(VALIDATE, options=dict(extent=2)),
    "validate_alpha_eps_zero": api_call(VALIDATE, alpha_eps=0.0),
    "field_size_points_not_power": api_call(FIELD_SIZE, points=(8, 3, 4)),
    "generate_null_field": api_call(buffer=0xF4),
    "generate_short_buffer": api_call(buffer=0xE1),
    "generate_fatal_length_x_tiny": api_call(lx=DENORM_MIN),
    "generate_largest_box_empty_buffer": api_call(points=(512, 512, 512), buffer=1),
    "empty_input": b"",
}

write_corpus("corpus_c_api", api_seeds)
