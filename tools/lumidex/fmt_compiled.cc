// fmt's compiled part, built into the tool instead of loaded from libfmt.so.
//
// libfmt.so needs libstdc++.so, and the dynamic loader spends most of a
// short `lumidex search` binding libstdc++'s symbols. The tool links the C++
// runtime statically (see CMakeLists.txt); these definitions give the
// engine's calls into fmt (fmt::vformat and what it uses) a home in the same
// image, so libfmt.so and libstdc++.so are not loaded at all. The explicit
// instantiations are the ones the header declares extern.
#include <fmt/format-inl.h>

FMT_BEGIN_NAMESPACE
namespace detail {

template FMT_API auto thousands_sep_impl<char>(locale_ref) -> thousands_sep_result<char>;
template FMT_API auto thousands_sep_impl<wchar_t>(locale_ref) -> thousands_sep_result<wchar_t>;
template FMT_API auto decimal_point_impl(locale_ref) -> char;
template FMT_API auto decimal_point_impl(locale_ref) -> wchar_t;
template FMT_API locale_ref::locale_ref(const std::locale& loc);
template FMT_API auto locale_ref::get<std::locale>() const -> std::locale;
template FMT_API void vformat_to(buffer<char>&, string_view, basic_format_args<FMT_BUFFER_CONTEXT(char)>, locale_ref);

}  // namespace detail
FMT_END_NAMESPACE
