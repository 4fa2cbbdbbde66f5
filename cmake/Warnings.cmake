# Every own target builds warning-free.
add_compile_options(-Wall -Wextra -Werror -Wno-missing-field-initializers)
