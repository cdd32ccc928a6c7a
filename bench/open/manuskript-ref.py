# The reference of the opening benchmark: Manuskript (Debian's package) loading a project
# through its own functions and showing the first chapter's text in its text widget.
#   make PROJECT.msk < chapters.json   writes the project (one text item per chapter)
#   serve PROJECT.msk                  one timed load per "load" line on stdin, answering
#                                      {"ms": ..., "chars": ...}; "quit" ends it
# Runs on the display in $DISPLAY; HOME should be a scratch folder (Manuskript keeps
# its settings there).
import json
import os
import sys
import time

sys.path.insert(1, '/usr/share/manuskript/')
from PyQt5.QtCore import QModelIndex, Qt  # noqa: E402
from PyQt5.QtWidgets import QApplication  # noqa: E402

QApplication([])  # as Manuskript's own tests do: the first application is thrown away
from manuskript import main  # noqa: E402
from manuskript import functions as F  # noqa: E402
from manuskript.enums import Outline  # noqa: E402
from manuskript.models import outlineItem  # noqa: E402

app, MW = main.prepare(main.process_commandline([]), tests=True)
F.AUC = Qt.AutoConnection
MW.show()
app.processEvents()


def settle():
    for _ in range(5):
        app.processEvents()


def make(path):
    chapters = json.load(sys.stdin)
    MW.welcome.createFile(path, overwrite=True)
    for chapter in chapters:
        item = outlineItem(title=chapter['title'], _type='md')
        item.setData(Outline.text, '\n\n'.join(chapter['paragraphs']))
        MW.mdlOutline.appendItem(item)
    MW.saveDatas()
    settle()
    MW.closeProject()
    print(json.dumps({'made': len(chapters)}), flush=True)


def load_once(path):
    MW.closeProject()
    settle()
    t0 = time.perf_counter()
    MW.loadProject(path)
    index = MW.mdlOutline.index(0, 0, QModelIndex())
    MW.tabMain.setCurrentIndex(MW.TabRedac)
    MW.mainEditor.setCurrentModelIndex(index)
    editor = MW.mainEditor.currentEditor()
    text = editor.txtRedacText
    chars = len(text.toPlainText())
    # Laid out and painted: the event queue run and the widget repainted now.
    app.processEvents()
    text.viewport().repaint()
    ms = (time.perf_counter() - t0) * 1000
    return {'ms': ms, 'chars': chars}


if __name__ == '__main__':
    mode, path = sys.argv[1], os.path.abspath(sys.argv[2])
    if mode == 'make':
        make(path)
    else:
        print(json.dumps({'ready': True}), flush=True)
        for line in sys.stdin:
            if line.strip() == 'quit':
                break
            print(json.dumps(load_once(path)), flush=True)
    MW.closeProject()
    os._exit(0)
