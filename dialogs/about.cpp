#include "dialogs/Sheets.h"
void showAboutWindow() {}
