// orsap-server: the application object and the platform's start-up.

#include "app/my_app.h"

namespace {

CMyApp theApp;

}  // namespace

int main(int argc, char** argv) { return ui::AfxWinMain(argc, argv); }
