#pragma once
// How a wire record lists its fields: each record's keys, members and presence are written once, in a
// table (Protocol.h), and the writer, the reader, the command fast path and the tests all follow it.
//
//     template <> struct Wire::Record<TileDto> {
//         using List = Wire::Fields<Wire::Field<"line", &TileDto::Line>, Wire::Field<"tier", &TileDto::Tier>>;
//     };
//
// A record's keys go out in the order of its table. Every member of the record must be in the table
// (Complete checks that at compile time), so no field can be left out of the writer or the reader.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace Tinderbrisk::Sim::Net::Wire {

// A key as a template argument.
template <size_t N>
struct Key {
    char Text[N]{};
    constexpr Key(const char (&s)[N]) {
        for (size_t i = 0; i < N; ++i) Text[i] = s[i];
    }
    static constexpr size_t Size = N - 1;
    constexpr std::string_view View() const { return {Text, Size}; }
};

enum class Presence {
    Always,     // written every time
    IfNotEmpty, // a string written only when it holds something
    ReplayId,   // as IfNotEmpty; read only when it is a replay ID (see ValidReplayId), dropped otherwise
    BotLevel,   // as IfNotEmpty; anything but a bot level's name (see ParseBotLevel) makes the record unreadable
    IfSet,      // a number or flag written only when it is not 0 (false)
    // As IfNotEmpty; read only when it is a string, dropped otherwise: what a peer asks for in a way this
    // side does not know costs it only what it asked for, never its message.
    Request,
};

// In the envelope, which known message types carry a field (bits as TypeBit gives them).
inline constexpr uint32_t EveryType = ~0u;

template <Key K, auto Member, Presence P = Presence::Always, uint32_t Carried = EveryType>
struct Field {
    static constexpr auto Name = K;
    static constexpr auto Ptr = Member;
    static constexpr Presence Kind = P;
    static constexpr uint32_t Types = Carried;
};

template <class... F>
struct Fields {
    static constexpr size_t Count = sizeof...(F);
    using Tuple = std::tuple<F...>;
};

// Specialised for every wire record, with `using List = Fields<...>`.
template <class R>
struct Record;

template <class R>
using ListOf = typename Record<R>::List;
template <class R>
inline constexpr size_t CountOf = ListOf<R>::Count;
template <class R, size_t I>
using FieldAt = std::tuple_element_t<I, typename ListOf<R>::Tuple>;

template <class P>
struct MemberPtr;
template <class C, class M>
struct MemberPtr<M C::*> {
    using Type = M;
};
// The member type a field holds.
template <class F>
using TypeOf = typename MemberPtr<std::remove_cv_t<decltype(F::Ptr)>>::Type;

template <class T>
inline constexpr bool IsList = false;
template <class T>
inline constexpr bool IsList<std::vector<T>> = true;

// The keys of R's table, and which types carry each field.
template <class R, size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> NamesOf(std::index_sequence<I...>) {
    return {FieldAt<R, I>::Name.View()...};
}
template <class R, size_t... I>
constexpr std::array<uint32_t, sizeof...(I)> TypesOf(std::index_sequence<I...>) {
    return {FieldAt<R, I>::Types...};
}
template <class R>
inline constexpr auto Names = NamesOf<R>(std::make_index_sequence<CountOf<R>>{});
template <class R>
inline constexpr auto Carried = TypesOf<R>(std::make_index_sequence<CountOf<R>>{});

// Where the field of that key is in R's table; the count when there is none.
template <class R>
constexpr size_t IndexOf(std::string_view key) {
    for (size_t i = 0; i < Names<R>.size(); ++i)
        if (Names<R>[i] == key) return i;
    return Names<R>.size();
}
// How many fields of R the types of these bits carry.
template <class R>
constexpr size_t CountCarried(uint32_t types) {
    size_t n = 0;
    for (const uint32_t t : Carried<R>)
        if (t & types) ++n;
    return n;
}

// The text before a field's value: the brace that opens the record before its first key or the comma
// before any other, the quoted key and its colon, and the bracket that opens a list.
template <class F, bool First>
struct KeyText {
    static constexpr size_t Size = F::Name.Size + 4 + (IsList<TypeOf<F>> ? 1 : 0);
    static constexpr std::array<char, Size> Text = [] {
        std::array<char, Size> a{};
        size_t n = 0;
        a[n++] = First ? '{' : ',';
        a[n++] = '"';
        for (size_t i = 0; i < F::Name.Size; ++i) a[n++] = F::Name.Text[i];
        a[n++] = '"';
        a[n++] = ':';
        if (IsList<TypeOf<F>>) a[n++] = '[';
        return a;
    }();
};
template <class R, size_t I>
using KeyOf = KeyText<FieldAt<R, I>, I == 0>;

// The number of members of an aggregate: the most initialisers it takes.
struct AnyMember {
    template <class T>
    operator T() const;
};
template <class R, class... A>
constexpr size_t MemberCount() {
    if constexpr (requires { R{A{}..., AnyMember{}}; }) return MemberCount<R, A..., AnyMember>();
    else return sizeof...(A);
}
template <class A, class B>
constexpr bool SameMember() {
    if constexpr (std::is_same_v<decltype(A::Ptr), decltype(B::Ptr)>) return A::Ptr == B::Ptr;
    else return false;
}
// How many fields of R's table hold the member field I holds.
template <class R, size_t I, size_t... J>
constexpr size_t Holding(std::index_sequence<J...>) {
    return (size_t{SameMember<FieldAt<R, I>, FieldAt<R, J>>()} + ...);
}
template <class R, size_t... I>
constexpr bool MembersOnce(std::index_sequence<I...> all) {
    return ((Holding<R, I>(all) == 1) && ...);
}
// Every member of R has a field in its table: as many fields as members, none holding a member
// another holds; and no key is there twice.
template <class R>
constexpr bool Complete() {
    if (MemberCount<R>() != CountOf<R>) return false;
    if (!MembersOnce<R>(std::make_index_sequence<CountOf<R>>{})) return false;
    for (size_t i = 0; i < Names<R>.size(); ++i)
        if (IndexOf<R>(Names<R>[i]) != i) return false;
    return true;
}
template <class Records>
inline constexpr bool AllComplete = false;
template <class... R>
inline constexpr bool AllComplete<std::tuple<R...>> = (Complete<R>() && ...);

} // namespace Tinderbrisk::Sim::Net::Wire
