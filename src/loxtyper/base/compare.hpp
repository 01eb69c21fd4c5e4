#pragma once
// Three-way comparison for orderings built field by field.
namespace loxtyper {

// -1, 0 or 1 as `a` sorts before, with or after `b` by operator<.
template <class T>
int three_way(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace loxtyper
