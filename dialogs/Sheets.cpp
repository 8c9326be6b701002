/*
 * Points the editor's sheet hooks and the application's About hook at the functions that open each
 * sheet.
 */
#include "dialogs/Sheets.h"

#include "core/App.h"
#include "dialogs/settings.h"
#include "editor/Editor.h"

void installSheets(App &app)
{
    Editor::openSizeSheet = [](Editor *e) { openResizeWin(e); };
    Editor::openSettingsSheet = [](Editor *e) { openSettings(e); };
    Editor::openBatchSheet = [](Editor *e) { openBatch(e); };
    app.showAbout = [] { showAboutWindow(); };
}

void closeSheetsForQuit()
{
    // existing() does not create a settings window when none is open at quit.
    if (settings *s = settings::existing())
        s->ImageWell1_Close();
}
