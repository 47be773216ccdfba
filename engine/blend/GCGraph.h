#pragma once

// Max-flow / min-cut over a graph with terminal weights, by growing a search tree from
// the source and one from the sink, augmenting along the paths where they meet and
// re-attaching the vertices that a saturated edge cut off (Boykov-Kolmogorov).
//
// Vertices are numbered from 0 in the order added. A vertex's terminal weight is signed:
// positive is net capacity from the source, negative net capacity to the sink. Edges come
// in pairs (edge 2k is i -> j, edge 2k+1 its reverse j -> i), so e ^ 1 is the reverse of e.

#include "platform/base/Check.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <string>
#include <vector>

// Name of the weight type in the function names of the graph's contract errors.
template <class TWeight>
struct GCGraphWeightName;
template <>
struct GCGraphWeightName<float>
{
    static const char* get() { return "float"; }
};
template <>
struct GCGraphWeightName<double>
{
    static const char* get() { return "double"; }
};
template <>
struct GCGraphWeightName<int>
{
    static const char* get() { return "int"; }
};

template <class TWeight>
class GCGraph
{
public:
    GCGraph() = default;
    GCGraph(int vtxCount, int edgeCount) { create(vtxCount, edgeCount); }

    // Empties the graph; the counts only reserve storage.
    void create(int vtxCount, int edgeCount);
    int addVtx();
    // Adds i -> j with capacity w and j -> i with capacity revw.
    void addEdges(int i, int j, TWeight w, TWeight revw);
    // Adds source and sink capacities to vertex i; the common part of the two (and of the
    // weight already stored) goes straight into the flow.
    void addTermWeights(int i, TWeight sourceW, TWeight sinkW);
    // Runs the flow to its maximum and returns it (terminal folds included).
    TWeight maxFlow();
    // After maxFlow: whether vertex i is on the source side of the minimum cut, that is,
    // still reachable from the source through unsaturated edges.
    bool inSourceSegment(int i);

private:
    enum : int
    {
        NoParent = -1,
        Terminal = -2,
        Orphan = -3
    };

    struct Vtx
    {
        int first = -1;        // first outgoing edge, -1 for none
        int parent = NoParent; // edge to the parent, or NoParent, Terminal, Orphan
        int ts = 0;            // time of the last distance mark
        int dist = 0;          // distance to the terminal at that time
        TWeight weight = 0;    // signed residual terminal capacity
        unsigned char t = 0;   // 0 source tree, 1 sink tree (when parent != NoParent)
        bool active = false;   // queued in the active list
    };
    struct Edge
    {
        int dst;
        int next;
        TWeight weight; // residual capacity
    };

    enum Method
    {
        AddEdges,
        AddTermWeights,
        InSourceSegment
    };
    static const char* functionName(Method m)
    {
        static const std::string prefix = std::string("GCGraph<") + GCGraphWeightName<TWeight>::get() + ">::";
        static const std::string names[] = {prefix + "addEdges", prefix + "addTermWeights", prefix + "inSourceSegment"};
        return names[m].c_str();
    }

    void activate(int v)
    {
        if (!vtcs[v].active)
        {
            vtcs[v].active = true;
            activeList.push_back(v);
        }
    }
    // Residual capacity that keeps v attached to tree t through its edge e (v -> u):
    // u -> v for the source tree, v -> u for the sink tree.
    TWeight treeCapacity(int e, unsigned char t) const { return t == 0 ? edges[e ^ 1].weight : edges[e].weight; }

    int findMeetingEdge();
    void augment(int meet);
    void adopt(int v);

    std::vector<Vtx> vtcs;
    std::vector<Edge> edges;
    TWeight flow = 0;

    std::deque<int> activeList;
    std::vector<int> orphans;
    int time = 0;
};

template <class TWeight>
void GCGraph<TWeight>::create(int vtxCount, int edgeCount)
{
    vtcs.clear();
    edges.clear();
    activeList.clear();
    orphans.clear();
    if (vtxCount > 0)
        vtcs.reserve(vtxCount);
    if (edgeCount > 0)
        edges.reserve(edgeCount);
    flow = 0;
    time = 0;
}

template <class TWeight>
int GCGraph<TWeight>::addVtx()
{
    vtcs.push_back(Vtx());
    return (int)vtcs.size() - 1;
}

template <class TWeight>
void GCGraph<TWeight>::addEdges(int i, int j, TWeight w, TWeight revw)
{
    ZTVO_CHECK(i>=0 && i<(int)vtcs.size(), functionName(AddEdges));
    ZTVO_CHECK(j>=0 && j<(int)vtcs.size(), functionName(AddEdges));
    ZTVO_CHECK(w>=0 && revw>=0, functionName(AddEdges));
    ZTVO_CHECK(i != j, functionName(AddEdges));

    int e = (int)edges.size();
    edges.push_back(Edge{j, vtcs[i].first, w});
    vtcs[i].first = e;
    edges.push_back(Edge{i, vtcs[j].first, revw});
    vtcs[j].first = e + 1;
}

template <class TWeight>
void GCGraph<TWeight>::addTermWeights(int i, TWeight sourceW, TWeight sinkW)
{
    ZTVO_CHECK(i>=0 && i<(int)vtcs.size(), functionName(AddTermWeights));

    TWeight d = vtcs[i].weight;
    if (d > 0)
        sourceW += d;
    else
        sinkW -= d;
    flow += std::min(sourceW, sinkW);
    vtcs[i].weight = sourceW - sinkW;
}

// Grows the trees from the active vertices until an edge joins them. Returns that edge,
// oriented from the source tree to the sink tree, or -1 when the trees cannot meet.
template <class TWeight>
int GCGraph<TWeight>::findMeetingEdge()
{
    while (!activeList.empty())
    {
        int v = activeList.front();
        Vtx& vv = vtcs[v];
        if (vv.parent == NoParent)
        {
            // freed while it waited
            vv.active = false;
            activeList.pop_front();
            continue;
        }
        unsigned char t = vv.t;
        for (int e = vv.first; e >= 0; e = edges[e].next)
        {
            // capacity in the direction of the tree's growth
            TWeight cap = t == 0 ? edges[e].weight : edges[e ^ 1].weight;
            if (cap <= 0)
                continue;
            int u = edges[e].dst;
            Vtx& uu = vtcs[u];
            if (uu.parent == NoParent)
            {
                uu.t = t;
                uu.parent = e ^ 1;
                uu.ts = vv.ts;
                uu.dist = vv.dist + 1;
                activate(u);
            }
            else if (uu.t != t)
            {
                // v stays active: it may still have other edges to grow along
                return t == 0 ? e : (e ^ 1);
            }
            else if (uu.ts <= vv.ts && uu.dist > vv.dist)
            {
                // a shorter way to the terminal
                uu.parent = e ^ 1;
                uu.ts = vv.ts;
                uu.dist = vv.dist + 1;
            }
        }
        vv.active = false;
        activeList.pop_front();
    }
    return -1;
}

template <class TWeight>
void GCGraph<TWeight>::augment(int meet)
{
    int a = edges[meet ^ 1].dst; // source side
    int b = edges[meet].dst;     // sink side

    // bottleneck
    TWeight d = edges[meet].weight;
    int v = a;
    for (int e = vtcs[v].parent; e != Terminal; e = vtcs[v].parent)
    {
        d = std::min(d, edges[e ^ 1].weight);
        v = edges[e].dst;
    }
    d = std::min(d, vtcs[v].weight);
    v = b;
    for (int e = vtcs[v].parent; e != Terminal; e = vtcs[v].parent)
    {
        d = std::min(d, edges[e].weight);
        v = edges[e].dst;
    }
    d = std::min(d, -vtcs[v].weight);

    // push it; saturated tree edges leave orphans behind
    edges[meet].weight -= d;
    edges[meet ^ 1].weight += d;
    v = a;
    for (int e = vtcs[v].parent; e != Terminal; e = vtcs[v].parent)
    {
        edges[e].weight += d;
        edges[e ^ 1].weight -= d;
        int next = edges[e].dst;
        if (edges[e ^ 1].weight <= 0)
        {
            vtcs[v].parent = Orphan;
            orphans.push_back(v);
        }
        v = next;
    }
    vtcs[v].weight -= d;
    if (vtcs[v].weight <= 0)
    {
        vtcs[v].parent = Orphan;
        orphans.push_back(v);
    }
    v = b;
    for (int e = vtcs[v].parent; e != Terminal; e = vtcs[v].parent)
    {
        edges[e].weight -= d;
        edges[e ^ 1].weight += d;
        int next = edges[e].dst;
        if (edges[e].weight <= 0)
        {
            vtcs[v].parent = Orphan;
            orphans.push_back(v);
        }
        v = next;
    }
    vtcs[v].weight += d;
    if (vtcs[v].weight >= 0)
    {
        vtcs[v].parent = Orphan;
        orphans.push_back(v);
    }
    flow += d;
}

// Finds a new parent for orphan v in its own tree whose chain reaches the terminal, the
// nearest one by the distance marks; without one, v becomes free.
template <class TWeight>
void GCGraph<TWeight>::adopt(int v)
{
    const int infinite = std::numeric_limits<int>::max();
    unsigned char t = vtcs[v].t;
    int bestEdge = -1;
    int bestDist = infinite;

    for (int e = vtcs[v].first; e >= 0; e = edges[e].next)
    {
        if (treeCapacity(e, t) <= 0)
            continue;
        int u = edges[e].dst;
        if (vtcs[u].parent == NoParent || vtcs[u].t != t)
            continue;
        // walk to the terminal, counting steps
        int d = 0;
        int w = u;
        for (;;)
        {
            if (vtcs[w].ts == time)
            {
                d += vtcs[w].dist;
                break;
            }
            int p = vtcs[w].parent;
            d++;
            if (p == Terminal)
            {
                vtcs[w].ts = time;
                vtcs[w].dist = 1;
                break;
            }
            if (p == Orphan)
            {
                d = infinite;
                break;
            }
            w = edges[p].dst;
        }
        if (d == infinite)
            continue;
        if (d < bestDist)
        {
            bestEdge = e;
            bestDist = d;
        }
        // mark the walked chain for the walks that follow
        for (w = u; vtcs[w].ts != time; w = edges[vtcs[w].parent].dst)
        {
            vtcs[w].ts = time;
            vtcs[w].dist = d--;
        }
    }

    if (bestEdge >= 0)
    {
        vtcs[v].parent = bestEdge;
        vtcs[v].ts = time;
        vtcs[v].dist = bestDist + 1;
        return;
    }

    // no way back: v leaves its tree; its children become orphans and the neighbours
    // that could reach it again are woken
    vtcs[v].parent = NoParent;
    for (int e = vtcs[v].first; e >= 0; e = edges[e].next)
    {
        int u = edges[e].dst;
        int p = vtcs[u].parent;
        if (p == NoParent || vtcs[u].t != t)
            continue;
        if (treeCapacity(e, t) > 0)
            activate(u);
        if (p != Terminal && p != Orphan && edges[p].dst == v)
        {
            vtcs[u].parent = Orphan;
            orphans.push_back(u);
        }
    }
}

template <class TWeight>
TWeight GCGraph<TWeight>::maxFlow()
{
    activeList.clear();
    orphans.clear();
    time = 0;
    for (int v = 0; v < (int)vtcs.size(); v++)
    {
        Vtx& vv = vtcs[v];
        vv.active = false;
        vv.ts = 0;
        if (vv.weight != 0)
        {
            vv.t = vv.weight > 0 ? 0 : 1;
            vv.parent = Terminal;
            vv.dist = 1;
            activate(v);
        }
        else
        {
            vv.parent = NoParent;
            vv.dist = 0;
        }
    }

    for (;;)
    {
        int meet = findMeetingEdge();
        if (meet < 0)
            break;
        time++;
        augment(meet);
        // orphans may add orphans; the list is read front to back as it grows
        for (size_t k = 0; k < orphans.size(); k++)
            adopt(orphans[k]);
        orphans.clear();
    }
    return flow;
}

template <class TWeight>
bool GCGraph<TWeight>::inSourceSegment(int i)
{
    ZTVO_CHECK(i>=0 && i<(int)vtcs.size(), functionName(InSourceSegment));
    return vtcs[i].parent != NoParent && vtcs[i].t == 0;
}
