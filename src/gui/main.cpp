// The desktop program: a Qt window over the same core, encode run and batch runner
// as korvane-cli.
#include <QApplication>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Korvane");
  return QApplication::exec();
}
