// The skinned look: a style sheet carried in the program, and the font the texts need.
#pragma once

class QApplication;

void ApplySkin(QApplication& app);
