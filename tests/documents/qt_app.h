#pragma once
// The one QApplication of the test program, made on first use (offscreen platform).
class QApplication;
QApplication& TestApp();
