"""Builds Word files for the import tests with python-docx.

Reads a JSON list of {"path", "styles"?, "blocks"} from stdin. A block is
{"style"?, "runs": [run...], "page_break_before"?} or {"picture": true}; a run is
{"text", "bold"?, "italic"?, "underline"?, "strike"?, "superscript"?, "subscript"?,
"href"? (external link), "anchor"? (link to a bookmark), "bookmark"? (bookmark name),
"page_break"? (a page break before the text)}. "styles" lists new paragraph styles
{"name", "bold"?} based on Normal.
"""
import base64
import io
import json
import sys

import docx
from docx.enum.style import WD_STYLE_TYPE
from docx.enum.text import WD_BREAK
from docx.opc.constants import RELATIONSHIP_TYPE
from docx.oxml import OxmlElement
from docx.oxml.ns import qn
from docx.shared import Pt

# A 4x4 red PNG.
PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEElEQVR4nGP4z8AARwzEcQCukw/x0F8jngAAAABJRU5ErkJggg=="
)


def set_run_format(run, formats):
    # Only the formats given: clearing subscript would also clear superscript.
    for key, target in (("bold", run), ("italic", run), ("underline", run)):
        if key in formats:
            setattr(target, key, formats[key])
    for key in ("strike", "superscript", "subscript"):
        if key in formats:
            setattr(run.font, key, formats[key])


def add_link(paragraph, spec):
    link = OxmlElement("w:hyperlink")
    if "href" in spec:
        rid = paragraph.part.relate_to(spec["href"], RELATIONSHIP_TYPE.HYPERLINK, is_external=True)
        link.set(qn("r:id"), rid)
    else:
        link.set(qn("w:anchor"), spec["anchor"])
    run = OxmlElement("w:r")
    text = OxmlElement("w:t")
    text.text = spec["text"]
    text.set(qn("xml:space"), "preserve")
    run.append(text)
    link.append(run)
    paragraph._p.append(link)


def add_bookmark(paragraph, name, ident):
    start = OxmlElement("w:bookmarkStart")
    start.set(qn("w:id"), str(ident))
    start.set(qn("w:name"), name)
    end = OxmlElement("w:bookmarkEnd")
    end.set(qn("w:id"), str(ident))
    paragraph._p.append(start)
    paragraph._p.append(end)


def build(spec):
    document = docx.Document()
    for style in spec.get("styles", []):
        added = document.styles.add_style(style["name"], WD_STYLE_TYPE.PARAGRAPH)
        added.base_style = document.styles["Normal"]
        added.font.bold = style.get("bold")
        added.font.size = Pt(14)
    bookmarks = 0
    for block in spec["blocks"]:
        if block.get("picture"):
            document.add_picture(io.BytesIO(PNG))
            continue
        paragraph = document.add_paragraph(style=block.get("style"))
        if block.get("page_break_before"):
            paragraph.paragraph_format.page_break_before = True
        for run_spec in block.get("runs", []):
            if "bookmark" in run_spec:
                bookmarks += 1
                add_bookmark(paragraph, run_spec["bookmark"], bookmarks)
            if "href" in run_spec or "anchor" in run_spec:
                add_link(paragraph, run_spec)
                continue
            run = paragraph.add_run()
            if run_spec.get("page_break"):
                run.add_break(WD_BREAK.PAGE)
            run.add_text(run_spec.get("text", ""))
            set_run_format(run, run_spec)
    document.save(spec["path"])


for item in json.load(sys.stdin):
    build(item)
