"""The HTML of the report: one self-contained page, its style, tables and
embedded figures."""
from __future__ import annotations

import html
from collections.abc import Mapping, Sequence
from typing import Any

def _figure(png: str, caption: str, alt: str) -> str:
    return (f'<figure><img alt="{html.escape(alt)}" src="data:image/png;base64,{png}">'
            f"<figcaption>{caption}</figcaption></figure>")


_STYLE = """
body { font-family: sans-serif; margin: 1.5em auto; max-width: 1100px; color: #222; }
h1 { font-size: 1.5em; } h2 { font-size: 1.2em; border-bottom: 1px solid #ccc; margin-top: 1.6em; }
table { border-collapse: collapse; margin: 0.5em 0; font-size: 0.9em; }
td, th { border: 1px solid #ccc; padding: 0.2em 0.6em; text-align: right; }
th { background: #f0f0f0; } td.text, th.text { text-align: left; }
.warning { background: #fff3cd; border: 1px solid #e0b000; padding: 0.5em; }
.note { color: #555; font-size: 0.9em; } .fail { color: #b00000; font-weight: bold; }
.pass { color: #006000; font-weight: bold; }
figure { margin: 0.8em 0; } figure img { width: 100%; height: auto; }
figcaption { font-size: 0.85em; color: #444; }
"""


def _page(title: str, body: str) -> str:
    return ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            f"<title>{html.escape(title)}</title><style>{_STYLE}</style></head>"
            f"<body>{body}</body></html>\n")


def _table(header: Sequence[str] | None, rows: Sequence[Sequence[Any]],
           text_columns: Sequence[int] = (0,)) -> str:
    def cell(tag: str, index: int, value: Any) -> str:
        css = ' class="text"' if index in text_columns else ""
        return f"<{tag}{css}>{value}</{tag}>"

    head = "".join(cell("th", i, html.escape(str(h))) for i, h in enumerate(header or ()))
    body = "".join("<tr>" + "".join(cell("td", i, v) for i, v in enumerate(row)) + "</tr>"
                   for row in rows)
    return f"<table>{f'<tr>{head}</tr>' if head else ''}{body}</table>"


def _flat(prefix: str, value: Any) -> list[tuple[str, str]]:
    if isinstance(value, Mapping):
        return [item for k, v in value.items() for item in _flat(f"{prefix}.{k}" if prefix else k, v)]
    if isinstance(value, list) and value and all(isinstance(v, Mapping) for v in value):
        return [item for i, v in enumerate(value) for item in _flat(f"{prefix}[{i}]", v)]
    return [(prefix, str(value))]
