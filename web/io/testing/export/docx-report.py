"""Reads a .docx with python-docx and prints what the export tests check, as JSON:
the section's page, the heading styles and every paragraph with its layout and runs."""
import json
import sys

import docx
from docx.oxml.ns import qn


def twips(length):
    return None if length is None else round(length.twips)


def on(element, tag):
    return element is not None and element.find(qn(tag)) is not None


def run_info(run, link):
    font = run.font
    return {
        "text": run.text,
        "bold": bool(font.bold),
        "italic": bool(font.italic),
        "underline": None if font.underline is None else str(font.underline),
        "strike": bool(font.strike),
        "subscript": bool(font.subscript),
        "superscript": bool(font.superscript),
        "font": font.name,
        "break": on(run._r, "w:br"),
        "link": link,
    }


def runs_of(paragraph, rels):
    out = []
    for child in paragraph._p:
        if child.tag == qn("w:r"):
            out.append(run_info(docx.text.run.Run(child, paragraph), None))
        elif child.tag == qn("w:hyperlink"):
            target = rels[child.get(qn("r:id"))].target_ref
            for r in child.findall(qn("w:r")):
                out.append(run_info(docx.text.run.Run(r, paragraph), target))
    return out


def paragraph_info(paragraph, rels):
    f = paragraph.paragraph_format
    ppr = paragraph._p.pPr
    spacing = ppr.find(qn("w:spacing")) if ppr is not None else None
    border = ppr.find(qn("w:pBdr")) if ppr is not None else None
    bottom = border.find(qn("w:bottom")) if border is not None else None
    return {
        "style": paragraph.style.style_id,
        "text": paragraph.text,
        "pageBreakBefore": bool(f.page_break_before),
        "alignment": None if ppr is None or ppr.find(qn("w:jc")) is None else ppr.find(qn("w:jc")).get(qn("w:val")),
        "firstLine": twips(f.first_line_indent),
        "left": twips(f.left_indent),
        "line": None if spacing is None else spacing.get(qn("w:line")),
        "lineRule": None if spacing is None else spacing.get(qn("w:lineRule")),
        "after": None if spacing is None else spacing.get(qn("w:after")),
        "borderBottom": None if bottom is None else {k.split("}")[1]: v for k, v in bottom.attrib.items()},
        "runs": runs_of(paragraph, rels),
    }


def style_info(style):
    font = style.font
    return {
        "name": style.name,
        "size": None if font.size is None else font.size.pt,
        "color": None if font.color is None or font.color.rgb is None else str(font.color.rgb),
        "italic": bool(font.italic),
        "basedOn": None if style.base_style is None else style.base_style.style_id,
        "next": None if style.next_paragraph_style is None else style.next_paragraph_style.style_id,
    }


def main(path):
    document = docx.Document(path)
    rels = document.part.rels
    section = document.sections[0]
    report = {
        "sections": len(document.sections),
        "page": {
            "width": twips(section.page_width),
            "height": twips(section.page_height),
            "margins": [twips(section.top_margin), twips(section.right_margin), twips(section.bottom_margin), twips(section.left_margin)],
            "header": twips(section.header_distance),
            "footer": twips(section.footer_distance),
            "gutter": twips(section.gutter),
        },
        "styles": {s.style_id: style_info(s) for s in document.styles if s.style_id.startswith("Heading")},
        "paragraphs": [paragraph_info(p, rels) for p in document.paragraphs],
    }
    json.dump(report, sys.stdout, indent=1)


if __name__ == "__main__":
    main(sys.argv[1])
