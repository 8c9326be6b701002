// The image commands: rotate, crop, mirror, invert, black and white, copy and paste, and the
// one undo step.

#include "editor/Editor.h"

void Editor::ToolRotate_Clicked(QAction *) {}
void Editor::ToolCrop_Clicked(QAction *) {}
bool Editor::_EditUndo_Action() { return false; }
bool Editor::_EditPaste_Action() { return false; }
bool Editor::_EditCopy_Action() { return false; }
bool Editor::_ImageMirrorHorizontal_Action() { return false; }
bool Editor::_ImageMirrorVertical_Action() { return false; }
bool Editor::_ImageInvert_Action() { return false; }
bool Editor::_ImageBlackandWhite_Action() { return false; }
