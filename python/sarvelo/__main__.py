"""Command line of the package: ``python3 -m sarvelo check``,
``python3 -m sarvelo batch``, ``python3 -m sarvelo report`` and
``python3 -m sarvelo fit``."""
from __future__ import annotations

import argparse
import sys
from collections.abc import Sequence


def _triple_option(kind: type) -> object:
    def parse(text: str) -> tuple:
        parts = text.split(",")
        if len(parts) != 3:
            raise argparse.ArgumentTypeError(f"expected three comma-separated values, got {text!r}")
        try:
            return tuple(kind(p) for p in parts)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not three {kind.__name__} values: {text!r}") from None

    return parse


def main(argv: Sequence[str] | None = None) -> int:
    """Runs the command line; returns the exit status (0 when the check passes)."""
    from ._core import SarveloError
    from . import check as checking

    defaults = checking.DEFAULTS
    parser = argparse.ArgumentParser(prog="python3 -m sarvelo", description=__doc__)
    commands = parser.add_subparsers(dest="command", required=True)
    check = commands.add_parser(
        "check",
        help="generate boxes and compare them with the spectral tensor model",
        description="Generates boxes for several seeds and compares their variances, u-w "
        "covariance and spectra along x with the expectation for the library's discrete box. "
        "Exit status 0 when every quantity lies within the statistical spread, 1 otherwise.",
    )
    check.add_argument("--points", type=_triple_option(int), default=defaults["points"],
                       metavar="NX,NY,NZ", help="grid points, powers of two (default %(default)s)")
    check.add_argument("--lengths", type=_triple_option(float), default=defaults["lengths"],
                       metavar="LX,LY,LZ", help="box lengths in m (default %(default)s)")
    check.add_argument("--alpha-eps", type=float, default=defaults["alpha_eps"],
                       help="spectral level alpha eps^(2/3) (default %(default)s)")
    check.add_argument("--length-scale", type=float, default=defaults["length_scale"],
                       help="length scale L in m (default %(default)s)")
    check.add_argument("--gamma", type=float, default=defaults["gamma"],
                       help="shear distortion parameter (default %(default)s)")
    check.add_argument("--alias-correction", action=argparse.BooleanOptionalAction,
                       default=defaults["alias_correction"],
                       help="generate with alias correction, as the tool does by default "
                       "(default: %(default)s)")
    check.add_argument("--wind-speed", type=float, default=None, metavar="U",
                       help="mean wind in m/s, for the energy ratios in frequency bands "
                       "(default: bands of wavelength)")
    check.add_argument("--seeds", type=int, default=8, help="number of boxes (default 8)")
    check.add_argument("--threads", type=int, default=1, help="threads per box (0: all cores)")
    check.add_argument("--plot", default="sarvelo-check.png",
                       help="PNG file for the spectra (default %(default)s)")
    check.add_argument("--quiet", action="store_true", help="no progress bar")
    from . import batch as batching

    batching.add_arguments(commands.add_parser(
        "batch", help="generate the boxes of a manifest, on a local or an existing Dask cluster",
        description=batching.__doc__, formatter_class=argparse.RawDescriptionHelpFormatter))
    from .fitting import _command as fit_command

    fit_command.add_arguments(commands.add_parser(
        "fit", help="fit alpha_eps, L and Gamma to spectra, time series, boxes or the IEC spectra",
        description=fit_command.__doc__, formatter_class=argparse.RawDescriptionHelpFormatter))
    report = commands.add_parser(
        "report", help="write an HTML page of a box or of a batch",
        description="Writes one self-contained HTML page of a box directory (parameters, "
        "variances, spectra, energy in frequency bands, coherence, distributions, slices, against "
        "the discrete box and the continuous model) or of a batch manifest (a table of the boxes "
        "linking to a page for each).")
    report.add_argument("path", metavar="BOX_DIR_OR_MANIFEST",
                        help="a directory written by sarvelo generate, or a batch manifest")
    report.add_argument("--out", default=None, help="the page to write (default: report.html "
                        "in the box directory, or MANIFEST.report.html)")
    report.add_argument("--wind-speed", type=float, default=None, metavar="U",
                        help="mean wind in m/s for the spectra in Hz (default: from the box's "
                        "metadata; without it no plots in Hz)")
    args = parser.parse_args(argv)
    if args.command == "batch":
        return batching.main(args)
    if args.command == "fit":
        return fit_command.main(args)
    if args.command == "report":
        from . import reporting

        return reporting.main(args)

    try:
        result = checking.check(
            args.points, args.lengths, alpha_eps=args.alpha_eps,
            length_scale=args.length_scale, gamma=args.gamma,
            alias_correction=args.alias_correction, wind_speed=args.wind_speed,
            seeds=args.seeds, threads=args.threads,
            plot=args.plot, progress=False if args.quiet else None,
        )
    except (ValueError, SarveloError) as error:
        print(f"python3 -m sarvelo check: {error}", file=sys.stderr)
        return 2
    print(result.table())
    return 0 if result.passed else 1


if __name__ == "__main__":
    sys.exit(main())
