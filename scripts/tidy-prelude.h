/*
 * Sets the concepts feature-test macro to 202002L, first silencing clang's warning about
 * redefining a builtin macro.
 */
#pragma clang diagnostic ignored "-Wbuiltin-macro-redefined"
#undef __cpp_concepts
#define __cpp_concepts 202002L
