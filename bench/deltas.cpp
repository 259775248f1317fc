// State deltas against whole states: what a connection's compressor costs and sends for each, and what
// building a delta adds to writing the whole state. Every hero's states of whole bot matches, as a
// server's rooms send them (spectators' from the round's shared parts).

#include <benchmark/benchmark.h>
#include <boost/beast/zlib/deflate_stream.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/Runtime/Net/NetView.h"
#include "sim/Runtime/Net/Protocol.h"
#include "sim/Runtime/Net/StateDelta.h"
#include "tools/match-runner/HeadlessMatch.h"

using namespace Tinderbrisk;
using namespace Tinderbrisk::Sim;

namespace {

// Each hero's states in order, tick by tick, as built for its connection.
struct HeroStates {
    std::vector<Net::StateDto> States;
};

std::vector<HeroStates> Matches() {
    std::vector<HeroStates> out;
    for (uint64_t seed = 1; seed <= 3; ++seed) {
        Tools::HeadlessMatchOptions o;
        o.Seed = seed;
        o.Bots = 7;
        Tools::HeadlessMatch match(o);
        const World& w = match.GetWorld();
        std::vector<HeroStates> mine(8);
        std::vector<int32_t> from(8, 0);
        while (!w.IsOver && w.Tick < 400) {
            size_t i = 0;
            for (const Unit& h : w.Heroes()) {
                Net::StateDto s;
                Net::NetView::BuildState(w, h, h.Alive ? 3500 : 150, from[i], s);
                mine[i].States.push_back(std::move(s));
                from[i] = static_cast<int32_t>(w.Log.size());
                ++i;
            }
            match.Tick();
        }
        for (auto& m : mine) out.push_back(std::move(m));
    }
    return out;
}

// What goes out for each state of a hero: whole texts, or the encoder's (a whole first, then deltas).
std::vector<std::vector<std::string>> Texts(const std::vector<HeroStates>& heroes, bool deltas) {
    std::vector<std::vector<std::string>> out;
    Net::NetMsg msg;
    msg.T = Net::MsgType::State;
    for (const HeroStates& h : heroes) {
        Net::StateDeltaEncoder enc;
        auto& texts = out.emplace_back();
        for (const Net::StateDto& s : h.States) {
            msg.State = s;
            std::string text = Net::Serialize(msg);
            if (deltas) enc.Encode(s, text);
            texts.push_back(std::move(text));
        }
    }
    return out;
}

// One compressor a hero, as a connection with context takeover has: bytes on the wire a state and the
// compressor's time. Args: window bits, memory level, level, deltas (0: whole states).
void BM_DeltaCompression(benchmark::State& state) {
    namespace zlib = boost::beast::zlib;
    const int windowBits = static_cast<int>(state.range(0));
    const int memLevel = static_cast<int>(state.range(1));
    const int level = static_cast<int>(state.range(2));
    const auto seqs = Texts(Matches(), state.range(3) != 0);
    size_t plain = 0, wire = 0, states = 0;
    std::vector<unsigned char> out(1 << 17);
    for (auto _ : state) {
        for (const auto& seq : seqs) {
            zlib::deflate_stream zo;
            zo.reset(level, windowBits, memLevel, zlib::Strategy::normal);
            for (const std::string& text : seq) {
                zlib::z_params zs;
                zs.next_in = text.data();
                zs.avail_in = text.size();
                zs.next_out = out.data();
                zs.avail_out = out.size();
                boost::beast::error_code ec;
                zo.write(zs, zlib::Flush::none, ec);
                zo.write(zs, zlib::Flush::block, ec);
                if (ec == zlib::error::need_buffers) ec = {};
                zo.write(zs, zlib::Flush::sync, ec);
                if (ec || zs.avail_in != 0) state.SkipWithError("the compressor did not take a whole state");
                plain += text.size();
                wire += zs.total_out - 4;
                ++states;
            }
        }
    }
    state.counters["plain/state"] = static_cast<double>(plain) / static_cast<double>(std::max<size_t>(states, 1));
    state.counters["wire/state"] = static_cast<double>(wire) / static_cast<double>(std::max<size_t>(states, 1));
    state.SetItemsProcessed(static_cast<int64_t>(states));
}
BENCHMARK(BM_DeltaCompression)
    ->ArgNames({"window", "mem", "level", "deltas"})
    ->Args({12, 4, 4, 0})
    ->Args({12, 4, 4, 1})
    ->Args({10, 4, 4, 1})
    ->Args({10, 3, 4, 1})
    ->Args({10, 3, 1, 1})
    ->Args({9, 3, 4, 1})
    ->Unit(benchmark::kMicrosecond);

// Writing each state whole (arg 0), and the same with the delta from the hero's state before (arg 1):
// what a connection that asks for deltas costs the server before its compressor.
void BM_DeltaEncode(benchmark::State& state) {
    const auto heroes = Matches();
    const bool deltas = state.range(0) != 0;
    Net::NetMsg msg;
    msg.T = Net::MsgType::State;
    std::string text;
    size_t states = 0;
    for (auto _ : state) {
        for (const HeroStates& h : heroes) {
            Net::StateDeltaEncoder enc;
            for (const Net::StateDto& s : h.States) {
                msg.State = s;
                Net::SerializeTo(msg, text);
                if (deltas) enc.Encode(msg.State, text);
                benchmark::DoNotOptimize(text.data());
                ++states;
            }
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(states));
}
BENCHMARK(BM_DeltaEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
