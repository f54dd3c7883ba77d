// Micro benchmarks of the relational operators, called directly on in-memory relations
// (no parsing, no shell), and of the guided shell's gathering of a statement over lines. Each
// operator runs over N tuples for N = 10^3 .. 10^6 and Google Benchmark fits the growth (the "BigO"
// lines). Inputs are built once per size, outside the timed loop, from a fixed pseudo-random
// sequence, so every run sees the same data.
//
//   build-bench/bench/dbms_micro                          # everything
//   build-bench/bench/dbms_micro --benchmark_filter=Union # one operator
//
// Counters: items_per_second = tuples of the result per second; result_MiB = bytes of
// cell text held by the result (a lower bound of the memory it occupies).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/Shell.h"
#include "engine/Condition.h"
#include "engine/DBEngine.h"
#include "storage/Attribute.h"
#include "storage/Relation.h"

namespace {

constexpr std::uint64_t kRngStart = 4242;  // fixed start value: the same data on every run

const char* const kCities[] = {"paris",  "london", "berlin",  "madrid", "rome",   "vienna",
                               "prague", "oslo",   "lisbon",  "dublin", "warsaw", "athens",
                               "sofia",  "riga",   "tallinn", "bern"};

// The three columns of every test relation: id INTEGER (key), name and city VARCHAR(20).
std::vector<Attribute> schema(const std::string& prefix) {
    return {Attribute(prefix + "id", "INTEGER", true, 0),
            Attribute(prefix + "name", "VARCHAR", false, 20),
            Attribute(prefix + "city", "VARCHAR", false, 20)};
}

// Tuple values for ids [0, count): the tuple of an id is the same in every relation.
class TupleSource {
  public:
    explicit TupleSource(std::size_t count) {
        std::mt19937_64 rng(kRngStart + count);
        std::uniform_int_distribution<int> letter('a', 'z');
        std::uniform_int_distribution<int> length(4, 12);
        std::uniform_int_distribution<int> city(0, 15);
        names_.reserve(count);
        cities_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            std::string name(static_cast<std::size_t>(length(rng)), 'a');
            for (char& c : name) {
                c = static_cast<char>(letter(rng));
            }
            names_.push_back(std::move(name));
            cities_.push_back(kCities[city(rng)]);
        }
    }

    std::vector<std::string> tuple(std::size_t id) const {
        return {std::to_string(id), names_[id], cities_[id]};
    }

  private:
    std::vector<std::string> names_;
    std::vector<std::string> cities_;
};

// Ids from..to-1 in a shuffled (but fixed) order.
std::vector<std::size_t> shuffledIds(std::size_t from, std::size_t to, std::uint64_t salt) {
    std::vector<std::size_t> ids;
    ids.reserve(to - from);
    for (std::size_t i = from; i < to; ++i) {
        ids.push_back(i);
    }
    std::mt19937_64 rng(kRngStart ^ (salt * 0x9E3779B97F4A7C15ULL));
    std::shuffle(ids.begin(), ids.end(), rng);
    return ids;
}

Relation makeRelation(const std::string& name, const std::string& prefix,
                      const std::vector<std::size_t>& ids, const TupleSource& source) {
    Relation r(name, schema(prefix));
    for (std::size_t id : ids) {
        r.insertTuple(source.tuple(id));
    }
    return r;
}

// A and B of n tuples each; the upper half of A's ids are also in B, with equal values.
struct TwoRelations {
    Relation a;
    Relation b;
};

const TwoRelations& overlapping(std::size_t n) {
    static std::map<std::size_t, std::unique_ptr<TwoRelations>> cache;
    auto& slot = cache[n];
    if (!slot) {
        const std::size_t half = n / 2;
        TupleSource source(n + half);
        slot = std::make_unique<TwoRelations>(
            TwoRelations{makeRelation("A", "", shuffledIds(0, n, 1), source),
                         makeRelation("B", "", shuffledIds(n - half, 2 * n - half, 2), source)});
    }
    return *slot;
}

// P and Q of k tuples each, with different attribute names.
const TwoRelations& productPair(std::size_t k) {
    static std::map<std::size_t, std::unique_ptr<TwoRelations>> cache;
    auto& slot = cache[k];
    if (!slot) {
        TupleSource source(2 * k);
        slot = std::make_unique<TwoRelations>(
            TwoRelations{makeRelation("P", "p", shuffledIds(0, k, 3), source),
                         makeRelation("Q", "q", shuffledIds(k, 2 * k, 4), source)});
    }
    return *slot;
}

double cellMiB(const Relation& r) {
    std::size_t bytes = 0;
    for (const Attribute& a : r.attributeList()) {
        bytes += a.cells().bytes();
    }
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

void finish(benchmark::State& state, std::size_t n, std::size_t resultTuples, double resultMiB) {
    state.SetComplexityN(static_cast<std::int64_t>(n));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(resultTuples));
    state.counters["result_tuples"] = static_cast<double>(resultTuples);
    state.counters["result_MiB"] = resultMiB;
}

// Times `make`, which gives a new relation each call, and reports the last result's size;
// measuring and freeing each result is not timed.
template <typename Make>
void measureResults(benchmark::State& state, std::size_t items, Make make) {
    std::size_t tuples = 0;
    double mib = 0;
    for (auto _ : state) {
        Relation result = make();
        tuples = result.tupleCount();
        benchmark::DoNotOptimize(tuples);
        state.PauseTiming();
        mib = cellMiB(result);
        { Relation gone = std::move(result); }
        state.ResumeTiming();
    }
    finish(state, items, tuples, mib);
}

// insertTuple of n tuples into an empty relation.
void BM_InsertTuple(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    TupleSource source(n);
    std::vector<std::vector<std::string>> tuples;
    tuples.reserve(n);
    for (std::size_t id : shuffledIds(0, n, 5)) {
        tuples.push_back(source.tuple(id));
    }
    measureResults(state, n, [&] {
        Relation r("t", schema(""));
        for (const auto& t : tuples) {
            r.insertTuple(t);
        }
        return r;
    });
}

// Times one binary operator on the pair `in`.
template <typename Operator>
void measure(benchmark::State& state, const TwoRelations& in, std::size_t items, Operator op) {
    DBEngine engine;
    measureResults(state, items, [&] { return op(engine, in.a, in.b); });
}

// A + B: n tuples each, n/2 shared, so the result has 1.5 n tuples.
void BM_Union(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    measure(state, overlapping(n), n, [](const DBEngine& e, const Relation& a, const Relation& b) {
        return e.setUnion(a, b);
    });
}

// A - B: n tuples each, n/2 shared, so the result has n/2 tuples.
void BM_Difference(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    measure(state, overlapping(n), n, [](const DBEngine& e, const Relation& a, const Relation& b) {
        return e.setDiff(a, b);
    });
}

// P * Q with k tuples each; the argument is k and N = k * k result tuples.
void BM_CrossProduct(benchmark::State& state) {
    const auto k = static_cast<std::size_t>(state.range(0));
    measure(state, productPair(k), k * k,
            [](const DBEngine& e, const Relation& a, const Relation& b) {
                return e.crossProduct(a, b);
            });
}

// project ( id , city ) of n tuples.
void BM_Projection(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const Relation& in = overlapping(n).a;
    const std::vector<std::string> names = {"id", "city"};
    DBEngine engine;
    measureResults(state, n, [&] { return engine.projection(names, in); });
}

// The first ordering select of the end-to-end benchmark, over n tuples in shuffled id order:
// select ( id >= "n/2" && city == "paris" || id < "3n/4" ), comparison by comparison as the
// condition evaluates it. Each run reads a fresh copy of the relation, which shares its cells
// but has no kept numbers, so that every run parses the ids as a first select does.
void BM_Select(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const Relation& in = overlapping(n).a;
    const std::string low = std::to_string(n / 2);
    const std::string high = std::to_string(3 * n / 4);
    const CellTest atLeast{0, Comparison::atLeast, Relation::npos, low};
    const CellTest inParis{2, Comparison::equal, Relation::npos, kCities[0]};
    const CellTest below{0, Comparison::less, Relation::npos, high};
    measureResults(state, n, [&] {
        const Relation fresh = in;
        RowSet all = RowSet::everything();
        RowSet upper = passing(fresh, atLeast, all, InputUse::consume);
        RowSet paris = passing(fresh, inParis, upper, InputUse::keep);
        RowSet lower = passing(fresh, below, upper, InputUse::consume);
        return tuplesAt(fresh, uniteRows(fresh, std::move(paris), lower));
    });
}

// The guided shell's continuation: a statement typed (or piped with --guided) over n lines, each
// gathered as it comes (gatherLine), the last one ending it. N = lines gathered; the cost of a
// line is its own length, so the whole is linear.
void BM_Continuation(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::string line = "a == \"1\" ||";
    const std::string last = "a == \"1\" ) Food ;";
    std::string pending;
    for (auto _ : state) {
        bool waiting = gatherLine(pending, false, "SHOW select (");
        for (std::size_t i = 2; i < n; ++i) {
            waiting = gatherLine(pending, waiting, line);
        }
        waiting = gatherLine(pending, waiting, last);
        benchmark::DoNotOptimize(waiting);
        benchmark::DoNotOptimize(pending.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
    state.SetComplexityN(static_cast<std::int64_t>(n));
}

constexpr std::int64_t kMin = 1000;
constexpr std::int64_t kMax = 1000000;

// Sizes 10^3 .. 10^6, each fitted to a cost linear in N.
void linearSizes(benchmark::internal::Benchmark* b) {
    b->RangeMultiplier(10)
        ->Range(kMin, kMax)
        ->Unit(benchmark::kMillisecond)
        ->Complexity(benchmark::oN);
}

BENCHMARK(BM_InsertTuple)->Apply(linearSizes);
BENCHMARK(BM_Union)->Apply(linearSizes);
BENCHMARK(BM_Difference)->Apply(linearSizes);
BENCHMARK(BM_Projection)->Apply(linearSizes);
BENCHMARK(BM_Select)->Apply(linearSizes);
// 10^3 .. 10^5 lines of one statement.
BENCHMARK(BM_Continuation)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
// k = 32, 100, 316, 1000: about 10^3 .. 10^6 result tuples.
BENCHMARK(BM_CrossProduct)
    ->Arg(32)
    ->Arg(100)
    ->Arg(316)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
