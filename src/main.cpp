#include <string_view>

#include "app.h"
#include "secret_box.h"
#include "shell_platform.h"

int main(int argc, char** argv) {
  // The password box child: before the instance lock, the bus and the log. It ends at
  // once with its code, as the main program does, leaving the toolkit as it is.
  if (argc == 2 && std::string_view(argv[1]) == quarn::kSecretBoxFlag)
    quarn::shell_platform::exit_process(quarn::run_secret_box());
  quarn::run(argc, argv);
}
