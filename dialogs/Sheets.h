#pragma once
// Wires the work sheets and the about window into the editor windows and the application.

class App;
class Editor;

// Sets Editor's sheet hooks and App::showAbout.
void installSheets(App &app);

// Each opens its sheet for the editor (the tool handlers of the editor window).
void openResizeWin(Editor *editor);   // "Size Settings"
void openSettings(Editor *editor);    // "Advanced Settings"
void openBatch(Editor *editor);       // "Batch Process"
void showAboutWindow();               // "About Kestrova"

// At quit, before the settings are written: the settings sheet's well hands its picture over,
// as it does when its window closes.
void closeSheetsForQuit();
