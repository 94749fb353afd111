// Prints the policy the shell sends with the pages, so the page tests serve exactly that.
#include <iostream>

#include "web/config/app_context.h"

int main() {
    std::cout << web::served_policy(web::build_app_context()) << "\n";
    return 0;
}
