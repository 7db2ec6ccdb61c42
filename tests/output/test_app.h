#pragma once
// The one QApplication of the test program (offscreen platform), made on first use.
class QApplication;
QApplication& TestApp();
