// Energy calibration from Compton edges: the Klein-Nishina recoil spectrum
// folded with the resolution, a joint Poisson likelihood fit of the sources'
// spectra with GSL, and the calibration's tables and file.
// Reads and writes no AppState field.
#include "analysis/calibration.h"

#include <gsl/gsl_blas.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_linalg.h>
#include <gsl/gsl_multifit_nlinear.h>
#include <gsl/gsl_vector.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/app_state.h"
#include "core/convert.h"
#include "core/format.h"
#include "core/text_file.h"

namespace {

// ---- Sources ----

struct NamedSource {
    const char* name;
    int line_count;
    GammaLine lines[SOURCE_LINES_MAX];
};

// The lines and their photons per decay. Na-22's 511 keV line is the two
// annihilation photons of its 90 % positron branch.
constexpr NamedSource NAMED_SOURCES[] = {
    {"cs137", 1, {{661.7, 1.0}}},
    {"na22", 2, {{511.0, 1.8}, {1274.5, 1.0}}},
    {"co60", 2, {{1173.2, 1.0}, {1332.5, 1.0}}},
};
const char LINE_PREFIX[] = "line:";
const char SOURCE_CHOICES[] = "cs137, na22, co60 or line:E_KEV (a line of E_KEV keV, above 0)";

// ---- Quadrature ----

// Four-point Gauss-Legendre nodes and weights on -1..1: exact for
// polynomials up to degree 7, so a panel a standard deviation wide
// integrates the smeared step of an edge to far better than the counts.
constexpr double GL_NODES[4] = {-0.8611363115940526, -0.3399810435848563, 0.3399810435848563,
                                0.8611363115940526};
constexpr double GL_WEIGHTS[4] = {0.3478548451374538, 0.6521451548625461, 0.6521451548625461,
                                  0.3478548451374538};
// Panels of the recoil spectrum: at least this many per line (the
// spectrum's own shape), at most this many (a very sharp resolution).
constexpr int MIN_PANELS = 16;
constexpr int MAX_PANELS = 4096;
constexpr int TOTAL_PANELS = 64;  // for a line's whole cross-section
// Beyond this many standard deviations the Gaussian's integral is 0 or 1 to
// double precision.
constexpr double GAUSS_TAIL_SIGMAS = 8.0;

// A source's recoil spectrum as quadrature nodes (electron energy t and
// weight w, the weights summing to 1: a scattering of any of its lines),
// with the resolution's sigma at each node and its derivatives by alpha,
// beta and gamma.
struct Folded {
    std::vector<double> t;
    std::vector<double> w;
    std::vector<double> sigma;
    std::vector<double> dsigma[3];
};

// Nodes on panels at most `panel_kev` wide over each line's recoil energies,
// each line weighted by its photons per decay times its cross-section.
void build_quadrature(const CalibrationSource& source, double panel_kev, Folded* f)
{
    f->t.clear();
    f->w.clear();
    double total = 0.0;
    for (int i = 0; i < source.line_count; i++) {
        const GammaLine& line = source.lines[i];
        const double edge = compton_edge_kev(line.energy_kev);
        int panels = MAX_PANELS;
        const double wanted = std::ceil(edge / panel_kev);
        if (wanted < MAX_PANELS)
            panels = wanted > MIN_PANELS ? static_cast<int>(wanted) : MIN_PANELS;
        const double width = edge / panels;
        for (int p = 0; p < panels; p++)
            for (int k = 0; k < 4; k++) {
                const double t = width * (p + 0.5 + 0.5 * GL_NODES[k]);
                const double w =
                    line.per_decay * klein_nishina_recoil(line.energy_kev, t) * 0.5 * width * GL_WEIGHTS[k];
                f->t.push_back(t);
                f->w.push_back(w);
                total += w;
            }
    }
    if (total > 0.0)
        for (double& w : f->w)
            w /= total;
}

// Sets the resolution at every node.
void fold(Folded* f, const Resolution& r)
{
    const std::size_t n = f->t.size();
    f->sigma.resize(n);
    for (auto& d : f->dsigma)
        d.resize(n);
    for (std::size_t k = 0; k < n; k++) {
        const double t = f->t[k];
        const double sigma = resolution_sigma(r, t);
        f->sigma[k] = sigma;
        // sigma^2 = alpha^2 t^2 + beta^2 t + gamma^2; held at its floor it
        // does not move.
        const bool floored = !(sigma > MIN_SIGMA_KEV);
        f->dsigma[0][k] = floored ? 0.0 : r.alpha * t * t / sigma;
        f->dsigma[1][k] = floored ? 0.0 : r.beta * t / sigma;
        f->dsigma[2][k] = floored ? 0.0 : r.gamma / sigma;
    }
}

// 1 / sqrt(2 pi), the standard normal density at 0, and 1 / sqrt(2).
constexpr double NORMAL_PEAK = 0.3989422804014327;
constexpr double INVERSE_SQRT2 = 0.7071067811865476;

// The share of the source's scatterings whose light comes out below
// `light`: the recoil spectrum folded with the resolution, integrated.
// With `d` (4 values) also its derivatives by the light and by alpha, beta
// and gamma.
double cumulative(const Folded& f, double light, double* d)
{
    double sum = 0.0;
    double dl = 0.0, da = 0.0, db = 0.0, dg = 0.0;
    const std::size_t n = f.t.size();
    for (std::size_t k = 0; k < n; k++) {
        const double sigma = f.sigma[k];
        const double z = (light - f.t[k]) / sigma;
        if (z > GAUSS_TAIL_SIGMAS) {
            sum += f.w[k];
        } else if (z > -GAUSS_TAIL_SIGMAS) {
            sum += f.w[k] * 0.5 * std::erfc(-z * INVERSE_SQRT2);
            if (d != nullptr) {
                const double density = f.w[k] * NORMAL_PEAK * std::exp(-0.5 * z * z) / sigma;
                dl += density;
                // dz/dsigma = -z / sigma
                const double by_sigma = -density * z;
                da += by_sigma * f.dsigma[0][k];
                db += by_sigma * f.dsigma[1][k];
                dg += by_sigma * f.dsigma[2][k];
            }
        }
    }
    if (d != nullptr) {
        d[0] = dl;
        d[1] = da;
        d[2] = db;
        d[3] = dg;
    }
    return sum;
}

double channel_volts(int channel)
{
    return static_cast<double>(channel) / SPECTRUM_CHANNELS_PER_VOLT;
}

// Derivatives of a bin's expected pulses: by gain, offset, alpha, beta,
// gamma and the scatterings, in this order.
constexpr int BIN_DERIVATIVES = 6;

// Expected pulses in `bins` bins of `bin_channels` channels from channel
// `first`, for `events` scatterings and the calibration gain, offset. With
// `d` (BIN_DERIVATIVES per bin) also their derivatives.
void expected_bins(const Folded& f, double gain, double offset, double events, int first, int bin_channels,
                   int bins, double* out, double* d)
{
    double slope[2][4];
    double volts = channel_volts(first);
    double below = cumulative(f, gain * volts + offset, d != nullptr ? slope[0] : nullptr);
    for (int i = 0; i < bins; i++) {
        const double next_volts = channel_volts(first + (i + 1) * bin_channels);
        const double above = cumulative(f, gain * next_volts + offset, d != nullptr ? slope[1] : nullptr);
        out[i] = events * (above - below);
        if (d != nullptr) {
            double* di = d + static_cast<std::size_t>(i) * BIN_DERIVATIVES;
            di[0] = events * (slope[1][0] * next_volts - slope[0][0] * volts);
            di[1] = events * (slope[1][0] - slope[0][0]);
            for (int r = 1; r < 4; r++)
                di[1 + r] = events * (slope[1][r] - slope[0][r]);
            di[5] = above - below;
            for (int r = 0; r < 4; r++)
                slope[0][r] = slope[1][r];
        }
        below = above;
        volts = next_volts;
    }
}

// ---- The data the fit sees ----

// Channels of good pulses: below the amplitude limit, and only whole
// channels (the limit falls inside channel 3686).
constexpr int USABLE_CHANNELS = static_cast<int>(static_cast<double>(AMPLITUDE_LIMIT) * SPECTRUM_CHANNELS_PER_VOLT);
static_assert(USABLE_CHANNELS <= SPECTRUM_CHANNELS, "the usable channels lie inside the spectrum");

// The physical parameters: gain, offset, the resolution's three terms, then
// one normalisation (scatterings) per source.
enum ParameterIndex { Q_GAIN, Q_OFFSET, Q_ALPHA, Q_BETA, Q_GAMMA, Q_EVENTS };
constexpr int COMMON_PARAMETERS = Q_EVENTS;
static_assert(BIN_DERIVATIVES == COMMON_PARAMETERS + 1, "a bin's derivatives: the common parameters, then its source's");

// What the fit moves is the parameter divided by its scale, so that every
// fitted number is of order 1 and the trust region suits them all.
constexpr double OFFSET_SCALE_KEV = 100.0;
constexpr double BETA_SCALE = 10.0;   // keV^1/2
constexpr double GAMMA_SCALE = 10.0;  // keV

// A run of bins of a source that the fit sees.
struct Run {
    int first;  // first bin
    int bins;
};

struct SourceData {
    const CalibrationSpectrum* spectrum;
    int bin_channels;            // channels per bin
    int bin_count;               // whole bins below the amplitude limit
    std::vector<double> counts;  // pulses per bin
    std::vector<Run> runs;       // the fitted bins
    Folded folded;               // its recoil spectrum; the resolution is set at every evaluation
};

double bin_width_volts(const SourceData& s)
{
    return channel_volts(s.bin_channels);
}

void rebin(const CalibrationSpectrum& spectrum, int bin_channels, SourceData* s)
{
    s->spectrum = &spectrum;
    s->bin_channels = bin_channels;
    s->bin_count = USABLE_CHANNELS / bin_channels;
    s->counts.assign(static_cast<std::size_t>(s->bin_count), 0.0);
    for (int c = 0; c < s->bin_count * bin_channels; c++)
        s->counts[static_cast<std::size_t>(c / bin_channels)] +=
            static_cast<double>(spectrum.counts[static_cast<std::size_t>(c)]);
}

Resolution resolution_of(const std::vector<double>& q)
{
    return Resolution{q[Q_ALPHA], q[Q_BETA], q[Q_GAMMA]};
}

// A fit: sources with their fitted bins, the physical parameters, and which
// of them it moves.
struct Problem {
    std::vector<SourceData>* sources;
    std::vector<double> q;
    std::vector<int> free;  // indices into q
    std::vector<double> scale;
    std::size_t bins = 0;   // residuals
};

double scale_of(int index, double gain_scale, const std::vector<double>& event_scale)
{
    switch (index) {
    case Q_GAIN: return gain_scale;
    case Q_OFFSET: return OFFSET_SCALE_KEV;
    case Q_ALPHA: return 1.0;
    case Q_BETA: return BETA_SCALE;
    case Q_GAMMA: return GAMMA_SCALE;
    default: return std::fmax(event_scale[static_cast<std::size_t>(index - Q_EVENTS)], 1.0);
    }
}

void count_bins(Problem* p)
{
    p->bins = 0;
    for (const SourceData& s : *p->sources)
        for (const Run& r : s.runs)
            p->bins += static_cast<std::size_t>(r.bins);
}

// Expected pulses in every fitted bin for the parameters q, in source and
// run order; with `jacobian` (bins x q.size()) also their derivatives by
// every parameter.
void expected_all(Problem* p, const std::vector<double>& q, double* mu, double* jacobian)
{
    const Resolution res = resolution_of(q);
    const std::size_t nq = q.size();
    std::vector<double> d;
    std::size_t at = 0;
    for (std::size_t i = 0; i < p->sources->size(); i++) {
        SourceData& s = (*p->sources)[i];
        fold(&s.folded, res);
        for (const Run& r : s.runs) {
            if (jacobian != nullptr)
                d.resize(static_cast<std::size_t>(r.bins) * BIN_DERIVATIVES);
            expected_bins(s.folded, q[Q_GAIN], q[Q_OFFSET], q[Q_EVENTS + i], r.first * s.bin_channels,
                          s.bin_channels, r.bins, mu + at, jacobian != nullptr ? d.data() : nullptr);
            if (jacobian != nullptr)
                for (int b = 0; b < r.bins; b++) {
                    double* row = jacobian + (at + static_cast<std::size_t>(b)) * nq;
                    const double* db = &d[static_cast<std::size_t>(b) * BIN_DERIVATIVES];
                    std::fill(row, row + nq, 0.0);
                    for (int k = 0; k < COMMON_PARAMETERS; k++)
                        row[k] = db[k];
                    row[Q_EVENTS + i] = db[COMMON_PARAMETERS];
                }
            at += static_cast<std::size_t>(r.bins);
        }
    }
}

std::vector<double> parameters_from(const Problem& p, const gsl_vector* x)
{
    std::vector<double> q = p.q;
    for (std::size_t j = 0; j < p.free.size(); j++)
        q[static_cast<std::size_t>(p.free[j])] = gsl_vector_get(x, j) * p.scale[j];
    return q;
}

// An expectation this small stands for none: a bin with pulses where the
// model has none costs much, but not infinitely.
constexpr double MIN_EXPECTED = 1e-9;

// The Poisson likelihood chi-square of n pulses where mu are expected
// (Baker and Cousins): 2 (mu - n + n ln(n / mu)). Its sum is minimised.
double poisson_chi2(double n, double mu)
{
    if (!(mu > MIN_EXPECTED))
        mu = MIN_EXPECTED;
    double d = mu - n;
    if (n > 0.0)
        d += n * std::log(n / mu);
    return d > 0.0 ? 2.0 * d : 0.0;
}

// The fit's residual of a bin, sign(n - mu) sqrt(poisson_chi2): least
// squares of these is the Poisson likelihood fit.
double poisson_residual(double n, double mu)
{
    const double r = std::sqrt(poisson_chi2(n, mu));
    return n > mu ? r : -r;
}

// The residual's derivative by mu: sign(n - mu) (1 - n/mu) / sqrt(chi2),
// which tends to -sqrt(n)/mu where mu meets n.
constexpr double NEAR_COUNT_SHARE = 1e-6;
double poisson_residual_slope(double n, double mu)
{
    if (!(mu > MIN_EXPECTED))
        return 0.0;
    if (n > 0.0 && std::fabs(mu - n) < NEAR_COUNT_SHARE * n)
        return -std::sqrt(n) / mu;
    const double chi2 = poisson_chi2(n, mu);
    if (!(chi2 > 0.0))
        return n > 0.0 ? -std::sqrt(n) / mu : 0.0;
    const double slope = (1.0 - n / mu) / std::sqrt(chi2);
    return n > mu ? slope : -slope;
}

// The fitted bins' counts in residual order.
std::vector<double> observed_all(const Problem& p)
{
    std::vector<double> n;
    n.reserve(p.bins);
    for (const SourceData& s : *p.sources)
        for (const Run& r : s.runs)
            for (int b = r.first; b < r.first + r.bins; b++)
                n.push_back(s.counts[static_cast<std::size_t>(b)]);
    return n;
}

struct ResidualContext {
    Problem* problem;
    std::vector<double> observed;
    std::vector<double> mu;
    std::vector<double> jacobian;  // bins x q.size()
};

int fit_residuals(const gsl_vector* x, void* params, gsl_vector* f)
{
    auto* c = static_cast<ResidualContext*>(params);
    const std::vector<double> q = parameters_from(*c->problem, x);
    expected_all(c->problem, q, c->mu.data(), nullptr);
    for (std::size_t i = 0; i < c->observed.size(); i++) {
        if (!std::isfinite(c->mu[i]))
            return GSL_EDOM;
        gsl_vector_set(f, i, poisson_residual(c->observed[i], c->mu[i]));
    }
    return GSL_SUCCESS;
}

int fit_jacobian(const gsl_vector* x, void* params, gsl_matrix* j)
{
    auto* c = static_cast<ResidualContext*>(params);
    const Problem& p = *c->problem;
    const std::vector<double> q = parameters_from(p, x);
    const std::size_t nq = q.size();
    expected_all(c->problem, q, c->mu.data(), c->jacobian.data());
    for (std::size_t i = 0; i < c->observed.size(); i++) {
        const double slope = poisson_residual_slope(c->observed[i], c->mu[i]);
        for (std::size_t k = 0; k < p.free.size(); k++) {
            const double v = slope * c->jacobian[i * nq + static_cast<std::size_t>(p.free[k])] * p.scale[k];
            if (!std::isfinite(v))
                return GSL_EDOM;
            gsl_matrix_set(j, i, k, v);
        }
    }
    return GSL_SUCCESS;
}

// The fit stops when a step moves every parameter by less than FIT_XTOL of
// itself, when the gradient vanishes (FIT_GTOL), or when a step lowers the
// likelihood chi-square by less than FIT_CHI2_TOL: far below what the
// counts can tell apart, and the only test that ends the slow approach of
// a resolution term to 0, where its effect vanishes with it.
constexpr int FIT_MAX_ITERATIONS = 500;
constexpr double FIT_XTOL = 1e-10;
constexpr double FIT_GTOL = 1e-10;
constexpr double FIT_FTOL = 0.0;
constexpr double FIT_CHI2_TOL = 1e-7;

double residual_chi2(gsl_multifit_nlinear_workspace* work)
{
    const double norm = gsl_blas_dnrm2(gsl_multifit_nlinear_residual(work));
    return norm * norm;
}

// Iterates the trust-region fit to one of the stops above. Returns false
// when it fails or runs out of iterations.
bool iterate_fit(gsl_multifit_nlinear_workspace* work)
{
    double chi2 = residual_chi2(work);
    for (int iteration = 0; iteration < FIT_MAX_ITERATIONS; iteration++) {
        const int status = gsl_multifit_nlinear_iterate(work);
        // No step lowers the likelihood: the fit is at its minimum (from the
        // start, when the previous round's result is the minimum already).
        if (status == GSL_ENOPROG)
            return true;
        if (status != GSL_SUCCESS)
            return false;
        int info = 0;
        if (gsl_multifit_nlinear_test(FIT_XTOL, FIT_GTOL, FIT_FTOL, &info, work) == GSL_SUCCESS)
            return true;
        const double next = residual_chi2(work);
        if (chi2 - next < FIT_CHI2_TOL)
            return true;
        chi2 = next;
    }
    return false;
}

// Runs the Levenberg-Marquardt fit of p's free parameters from p->q and
// leaves the result in p->q. Returns false when it does not converge or
// ends on a value that is not finite.
bool run_fit(Problem* p)
{
    count_bins(p);
    const std::size_t np = p->free.size();
    if (p->bins <= np)
        return false;
    gsl_set_error_handler_off();
    ResidualContext context{p, observed_all(*p), std::vector<double>(p->bins),
                            std::vector<double>(p->bins * p->q.size())};
    std::vector<double> start(np);
    for (std::size_t j = 0; j < np; j++)
        start[j] = p->q[static_cast<std::size_t>(p->free[j])] / p->scale[j];
    gsl_vector_view start_view = gsl_vector_view_array(start.data(), np);
    gsl_multifit_nlinear_fdf fdf;
    fdf.f = fit_residuals;
    fdf.df = fit_jacobian;
    fdf.fvv = nullptr;
    fdf.n = p->bins;
    fdf.p = np;
    fdf.params = &context;
    gsl_multifit_nlinear_parameters settings = gsl_multifit_nlinear_default_parameters();
    gsl_multifit_nlinear_workspace* work =
        gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &settings, fdf.n, fdf.p);
    if (work == nullptr)
        return false;
    const bool converged =
        gsl_multifit_nlinear_init(&start_view.vector, &fdf, work) == GSL_SUCCESS && iterate_fit(work);
    const std::vector<double> q = parameters_from(*p, gsl_multifit_nlinear_position(work));
    gsl_multifit_nlinear_free(work);
    if (!converged)
        return false;
    for (double v : q)
        if (!std::isfinite(v))
            return false;
    if (!(q[Q_GAIN] > 0.0))
        return false;
    p->q = q;
    return true;
}

// The covariance of the physical parameters (q.size() square, row-major)
// from the likelihood's Hessian at the minimum, in its expected form for
// Poisson counts: the sum over bins of dmu/da dmu/db / mu. A free parameter
// the counts do not depend on at all (a resolution term fitted to 0) is
// held there and gets no error. Returns false when the rest do not form an
// invertible matrix.
constexpr double MIN_HESSIAN_SHARE = 1e-14;
bool fit_covariance(Problem* p, std::vector<double>* covariance)
{
    const std::size_t np = p->free.size();
    const std::size_t nq = p->q.size();
    covariance->assign(nq * nq, 0.0);
    std::vector<double> mu(p->bins), jacobian(p->bins * nq);
    expected_all(p, p->q, mu.data(), jacobian.data());
    std::vector<double> fisher(np * np, 0.0);
    for (std::size_t b = 0; b < p->bins; b++) {
        const double weight = 1.0 / std::fmax(mu[b], MIN_EXPECTED);
        const double* row = &jacobian[b * nq];
        for (std::size_t i = 0; i < np; i++)
            for (std::size_t j = 0; j < np; j++)
                fisher[i * np + j] += row[p->free[i]] * row[p->free[j]] * weight;
    }
    double largest = 0.0;
    for (std::size_t i = 0; i < np; i++)
        largest = std::fmax(largest, fisher[i * np + i] * p->scale[i] * p->scale[i]);
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < np; i++)
        if (fisher[i * np + i] * p->scale[i] * p->scale[i] > MIN_HESSIAN_SHARE * largest)
            kept.push_back(i);
    const std::size_t nk = kept.size();
    if (nk == 0)
        return false;
    // Inverted in the fit's scaled parameters, all of order 1.
    std::vector<double> m(nk * nk);
    for (std::size_t a = 0; a < nk; a++)
        for (std::size_t b = 0; b < nk; b++)
            m[a * nk + b] = fisher[kept[a] * np + kept[b]] * p->scale[kept[a]] * p->scale[kept[b]];
    gsl_matrix_view view = gsl_matrix_view_array(m.data(), nk, nk);
    if (gsl_linalg_cholesky_decomp1(&view.matrix) != GSL_SUCCESS ||
        gsl_linalg_cholesky_invert(&view.matrix) != GSL_SUCCESS)
        return false;
    for (std::size_t a = 0; a < nk; a++)
        for (std::size_t b = 0; b < nk; b++) {
            const std::size_t qa = static_cast<std::size_t>(p->free[kept[a]]);
            const std::size_t qb = static_cast<std::size_t>(p->free[kept[b]]);
            (*covariance)[qa * nq + qb] = m[a * nk + b] * p->scale[kept[a]] * p->scale[kept[b]];
        }
    for (double c : *covariance)
        if (!std::isfinite(c))
            return false;
    return true;
}

// ---- The start ----

// The start is found by matching the sources' expected spectra to the data
// at trial gains GRID_STEP apart (offset 0, a resolution of GRID_ALPHA), each
// source over the same bins at every trial: from GRID_CUT_SHARE of the
// amplitude below which GRID_UPPER_SHARE of its pulses lie, up to the
// amplitude limit. The small pulses below are left out: there a real
// spectrum holds the background and the trigger threshold, which the recoil
// spectrum does not describe. The trial gains put the highest edge from the
// lowest cut to GRID_EDGE_REACH times the limit, so that an edge beyond the
// spectrum is found there and refused instead of being taken for another
// one. The grid's bins are GRID_BIN_CHANNELS channels wide, or narrower, so
// that at least GRID_MIN_BINS lie below the amplitude of GRID_UPPER_SHARE.
constexpr int GRID_BIN_CHANNELS = 32;
constexpr int GRID_MIN_BINS = 64;
constexpr int GRID_PANELS = 32;  // quadrature panels of a source's highest line in the grid
constexpr double GRID_ALPHA = 0.1;
constexpr double GRID_UPPER_SHARE = 0.99;
constexpr double GRID_CUT_SHARE = 0.25;
constexpr double GRID_EDGE_REACH = 3.0;
constexpr double GRID_STEP = 1.02;
// A source whose spectrum (GRID_UPPER_SHARE of it) ends below this many times
// MIN_FIT_VOLTS has its edges too low for any fit range.
constexpr double LOWEST_SPECTRUM_SHARE = 2.0;

// The amplitude (volts) below which `share` of the source's usable pulses lie.
double amplitude_quantile(const CalibrationSpectrum& s, double share)
{
    double total = 0.0;
    for (int c = 0; c < USABLE_CHANNELS; c++)
        total += static_cast<double>(s.counts[static_cast<std::size_t>(c)]);
    double below = 0.0;
    for (int c = 0; c < USABLE_CHANNELS; c++) {
        below += static_cast<double>(s.counts[static_cast<std::size_t>(c)]);
        if (below >= share * total)
            return channel_volts(c + 1);
    }
    return channel_volts(USABLE_CHANNELS);
}

double highest_edge(const CalibrationSource& s)
{
    double e = 0.0;
    for (int i = 0; i < s.line_count; i++)
        e = std::fmax(e, compton_edge_kev(s.lines[i].energy_kev));
    return e;
}

double lowest_edge(const CalibrationSource& s)
{
    double e = HUGE_VAL;
    for (int i = 0; i < s.line_count; i++)
        e = std::fmin(e, compton_edge_kev(s.lines[i].energy_kev));
    return e;
}

// The best trial gain, and each source's scatterings at it.
double grid_gain(const std::vector<CalibrationSpectrum>& spectra, std::vector<double>* events)
{
    const std::size_t ns = spectra.size();
    std::vector<SourceData> grid(ns);
    double top_edge = 0.0, lowest_cut = HUGE_VAL;
    const Resolution res{GRID_ALPHA, 0.0, 0.0};
    for (std::size_t i = 0; i < ns; i++) {
        SourceData& s = grid[i];
        const double upper = amplitude_quantile(spectra[i], GRID_UPPER_SHARE);
        int bin_channels = GRID_BIN_CHANNELS;
        while (bin_channels > 1 && channel_volts(bin_channels * GRID_MIN_BINS) > upper)
            bin_channels /= 2;
        rebin(spectra[i], bin_channels, &s);
        const double cut = GRID_CUT_SHARE * upper;
        int first = 0;
        if (!truncate_to_int(std::ceil(cut / bin_width_volts(s)), &first))
            first = 0;
        first = std::clamp(first, 0, s.bin_count - 1);
        s.runs = {Run{first, s.bin_count - first}};
        lowest_cut = std::fmin(lowest_cut, std::fmax(channel_volts(first * bin_channels), MIN_FIT_VOLTS));
        build_quadrature(spectra[i].source, highest_edge(spectra[i].source) / GRID_PANELS, &s.folded);
        fold(&s.folded, res);
        top_edge = std::fmax(top_edge, highest_edge(spectra[i].source));
    }
    const double reach = GRID_EDGE_REACH * channel_volts(USABLE_CHANNELS);
    double best = HUGE_VAL, best_gain = top_edge / reach;
    events->assign(ns, 0.0);
    std::vector<double> best_events(ns, 0.0), model;
    for (double v = lowest_cut; v <= reach; v *= GRID_STEP) {
        const double gain = top_edge / v;
        double sum = 0.0;
        std::vector<double> scale(ns, 0.0);
        for (std::size_t i = 0; i < ns && sum < best; i++) {
            const SourceData& s = grid[i];
            const Run& r = s.runs[0];
            model.resize(static_cast<std::size_t>(r.bins));
            expected_bins(s.folded, gain, 0.0, 1.0, r.first * s.bin_channels, s.bin_channels, r.bins,
                          model.data(), nullptr);
            double data = 0.0, expected = 0.0;
            for (int b = 0; b < r.bins; b++) {
                data += s.counts[static_cast<std::size_t>(r.first + b)];
                expected += model[static_cast<std::size_t>(b)];
            }
            if (!(expected > MIN_EXPECTED)) {
                sum = HUGE_VAL;
                break;
            }
            scale[i] = data / expected;
            for (int b = 0; b < r.bins; b++)
                sum += poisson_chi2(s.counts[static_cast<std::size_t>(r.first + b)],
                                    scale[i] * model[static_cast<std::size_t>(b)]);
        }
        if (sum < best) {
            best = sum;
            best_gain = gain;
            best_events = scale;
        }
    }
    *events = best_events;
    return best_gain;
}

// ---- Fit ranges ----

// One edge of the problem: its source, line and energies.
struct EdgeLine {
    int source;
    double line_kev;
    double edge_kev;
};

std::vector<EdgeLine> edges_of(const std::vector<CalibrationSpectrum>& spectra)
{
    std::vector<EdgeLine> edges;
    for (std::size_t i = 0; i < spectra.size(); i++) {
        const CalibrationSource& s = spectra[i].source;
        for (int k = 0; k < s.line_count; k++)
            edges.push_back(
                EdgeLine{static_cast<int>(i), s.lines[k].energy_kev, compton_edge_kev(s.lines[k].energy_kev)});
    }
    return edges;
}

// Edges whose energies differ by less than this ratio merge into one fall
// at a scintillator's resolution (at 12 % they lie less than two sigmas
// apart, as Co-60's 963.4 and 1118.1 keVee do): to the fit they are one
// edge, which fixes one point of the calibration and of the resolution.
constexpr double SEPARATE_EDGE_RATIO = 1.25;

int separate_edges(const std::vector<EdgeLine>& edges)
{
    std::vector<double> e;
    for (const EdgeLine& x : edges)
        e.push_back(x.edge_kev);
    std::sort(e.begin(), e.end());
    int n = 0;
    for (std::size_t i = 0; i < e.size(); i++)
        if (i == 0 || e[i] >= SEPARATE_EDGE_RATIO * e[i - 1])
            n++;
    return n;
}

double volts_of(const std::vector<double>& q, double kev)
{
    return (kev - q[Q_OFFSET]) / q[Q_GAIN];
}

char* format_kev(char (&text)[NAME_BUFFER_SIZE], double kev)
{
    format_name(text, "%.1f", kev);
    return text;
}

// The bins of one edge's range, or false with the status and message of an
// edge that lies beyond the spectrum or has too few pulses in its range.
// `strict` (fitted parameters) asks for the whole range of the edge inside
// the amplitudes; the start's coarse guess only needs the edge itself there,
// and its range is cut to them.
bool edge_range(const SourceData& s, const std::vector<double>& q, const EdgeLine& e, bool strict, Run* run,
                double* from_volts, double* to_volts, CalibrationResult* result)
{
    const double sigma = resolution_sigma(resolution_of(q), e.edge_kev);
    const double top = channel_volts(s.bin_count * s.bin_channels);
    const double edge_volts = volts_of(q, e.edge_kev);
    const double margin_volts = strict ? volts_of(q, e.edge_kev + EDGE_MARGIN_SIGMAS * sigma) : edge_volts;
    *from_volts = volts_of(q, e.edge_kev - FIT_SIGMAS_BELOW * sigma);
    if (!strict && edge_volts >= MIN_FIT_VOLTS)
        *from_volts = std::fmax(*from_volts, MIN_FIT_VOLTS);
    *to_volts = std::fmin(volts_of(q, e.edge_kev + FIT_SIGMAS_ABOVE * sigma), top);
    const char* name = s.spectrum->source.name;
    char kev[NAME_BUFFER_SIZE];
    char text[320];
    if (!(margin_volts <= top)) {
        char reach[NAME_BUFFER_SIZE] = "";
        if (strict)
            format_name(reach, " and its fall reaches %.3f V", margin_volts);
        std::snprintf(text, sizeof text,
                      "%s: its %s keVee Compton edge lies at about %.3f V%s, beyond the good pulses' amplitudes "
                      "(below %.3f V): lower the detector's gain, or leave this source out.",
                      name, format_kev(kev, e.edge_kev), edge_volts, reach, static_cast<double>(AMPLITUDE_LIMIT));
        result->status = CALIBRATION_EDGE_OUT_OF_RANGE;
        result->message = text;
        return false;
    }
    if (!(*from_volts >= MIN_FIT_VOLTS)) {
        std::snprintf(text, sizeof text,
                      "%s: its %s keVee Compton edge lies at about %.4f V, too low to be fitted: its range would "
                      "start below %.3f V, where the baseline noise lifts the maxima; raise the detector's gain.",
                      name, format_kev(kev, e.edge_kev), edge_volts, MIN_FIT_VOLTS);
        result->status = CALIBRATION_EDGE_OUT_OF_RANGE;
        result->message = text;
        return false;
    }
    const double width = bin_width_volts(s);
    int first = 0, last = 0;
    if (!truncate_to_int(std::ceil(*from_volts / width - 0.5), &first) ||
        !truncate_to_int(std::floor(*to_volts / width - 0.5), &last)) {
        std::snprintf(text, sizeof text, "%s: the range of its %s keVee Compton edge cannot be placed.", name,
                      format_kev(kev, e.edge_kev));
        result->status = CALIBRATION_FIT_FAILED;
        result->message = text;
        return false;
    }
    first = std::clamp(first, 0, s.bin_count - 1);
    last = std::clamp(last, first, s.bin_count - 1);
    *run = Run{first, last - first + 1};
    double pulses = 0.0;
    for (int b = first; b <= last; b++)
        pulses += s.counts[static_cast<std::size_t>(b)];
    if (pulses < MIN_EDGE_RANGE_PULSES) {
        std::snprintf(text, sizeof text,
                      "%s: %.0f pulses around its %s keVee Compton edge (%.3f to %.3f V), too few to fit it "
                      "(at least %.0f).",
                      name, pulses, format_kev(kev, e.edge_kev), *from_volts, *to_volts, MIN_EDGE_RANGE_PULSES);
        result->status = CALIBRATION_TOO_FEW_PULSES;
        result->message = text;
        return false;
    }
    return true;
}

// The runs of every source from the current parameters: each edge's range,
// merged where they overlap. Fills each edge's range in volts.
bool set_ranges(std::vector<SourceData>* sources, const std::vector<double>& q, const std::vector<EdgeLine>& edges,
                bool strict, std::vector<EdgeResult>* edge_results, CalibrationResult* result)
{
    for (SourceData& s : *sources)
        s.runs.clear();
    for (std::size_t k = 0; k < edges.size(); k++) {
        SourceData& s = (*sources)[static_cast<std::size_t>(edges[k].source)];
        Run run;
        EdgeResult& r = (*edge_results)[k];
        if (!edge_range(s, q, edges[k], strict, &run, &r.fit_from_volts, &r.fit_to_volts, result))
            return false;
        s.runs.push_back(run);
    }
    for (SourceData& s : *sources) {
        std::sort(s.runs.begin(), s.runs.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
        std::vector<Run> merged;
        for (const Run& r : s.runs) {
            if (!merged.empty() && r.first <= merged.back().first + merged.back().bins) {
                Run& m = merged.back();
                m.bins = std::max(m.first + m.bins, r.first + r.bins) - m.first;
            } else {
                merged.push_back(r);
            }
        }
        s.runs = merged;
    }
    return true;
}

bool same_runs(const std::vector<SourceData>& a, const std::vector<std::vector<Run>>& b)
{
    for (std::size_t i = 0; i < a.size(); i++) {
        if (a[i].runs.size() != b[i].size())
            return false;
        for (std::size_t k = 0; k < b[i].size(); k++)
            if (a[i].runs[k].first != b[i][k].first || a[i].runs[k].bins != b[i][k].bins)
                return false;
    }
    return true;
}

// Bins of each source about this share of its lowest edge wide (a fifth of
// the start's resolution there), a power of two channels from 1 to 64.
constexpr double BIN_SHARE_OF_EDGE = 0.02;
constexpr int MAX_BIN_CHANNELS = 64;

int bin_channels_for(double edge_volts)
{
    int channels = 1;
    while (channels < MAX_BIN_CHANNELS && channel_volts(2 * channels) <= BIN_SHARE_OF_EDGE * edge_volts)
        channels *= 2;
    return channels;
}

// Quadrature panels a quarter of the resolution's sigma wide at half the
// source's lowest edge, below which its fitted ranges seldom reach.
constexpr double PANEL_SHARE_OF_SIGMA = 0.25;
constexpr double MIN_PANEL_KEV = 0.05;

void build_source_nodes(SourceData* s, const std::vector<double>& q)
{
    const double sigma = resolution_sigma(resolution_of(q), 0.5 * lowest_edge(s->spectrum->source));
    build_quadrature(s->spectrum->source, std::fmax(PANEL_SHARE_OF_SIGMA * sigma, MIN_PANEL_KEV), &s->folded);
}

// A start resolution of sigma/L = `relative` at light `light`, shared
// equally among the first `terms` of alpha, beta and gamma; the others 0.
void set_start_resolution(double relative, int terms, double light, std::vector<double>* q)
{
    const double share = relative * relative / terms;
    (*q)[Q_ALPHA] = std::sqrt(share);
    (*q)[Q_BETA] = terms >= 2 ? std::sqrt(share * light) : 0.0;
    (*q)[Q_GAMMA] = terms >= 3 ? std::sqrt(share) * light : 0.0;
}

// Each source's scatterings that fit its data's sum over its runs, for the
// other parameters as they are.
void match_events(Problem* p)
{
    count_bins(p);
    std::vector<double> mu(p->bins);
    std::vector<double> q = p->q;
    for (std::size_t i = 0; i < p->sources->size(); i++)
        q[Q_EVENTS + i] = 1.0;
    expected_all(p, q, mu.data(), nullptr);
    std::size_t at = 0;
    for (std::size_t i = 0; i < p->sources->size(); i++) {
        const SourceData& s = (*p->sources)[i];
        double data = 0.0, model = 0.0;
        for (const Run& r : s.runs)
            for (int b = r.first; b < r.first + r.bins; b++, at++) {
                data += s.counts[static_cast<std::size_t>(b)];
                model += mu[at];
            }
        if (model > MIN_EXPECTED)
            p->q[Q_EVENTS + i] = data / model;
    }
}

// ---- After the fit ----

// The fitted spectrum of a source per channel from `first` to `last`
// (exclusive).
std::vector<double> channel_model(SourceData* s, const std::vector<double>& q, std::size_t index, int first, int last)
{
    std::vector<double> m(static_cast<std::size_t>(std::max(last - first, 0)));
    fold(&s->folded, resolution_of(q));
    if (!m.empty())
        expected_bins(s->folded, q[Q_GAIN], q[Q_OFFSET], q[Q_EVENTS + index], first, 1, last - first, m.data(),
                      nullptr);
    return m;
}

int channel_at(double volts)
{
    int c = 0;
    if (!truncate_to_int(std::floor(volts * SPECTRUM_CHANNELS_PER_VOLT), &c))
        return volts > 0.0 ? SPECTRUM_CHANNELS : 0;
    return std::clamp(c, 0, SPECTRUM_CHANNELS);
}

// Where the fitted spectrum, from its maximum in the FIT_SIGMAS_BELOW
// sigmas below the edge, first falls to `share` of that maximum, searched up
// to FIT_SIGMAS_ABOVE sigmas above the edge. NaN when it rises above the
// maximum first or does not fall that far.
void falling_points(SourceData* s, const std::vector<double>& q, std::size_t index, double edge_kev,
                    double* point_80, double* point_50)
{
    *point_80 = NAN;
    *point_50 = NAN;
    const double sigma = resolution_sigma(resolution_of(q), edge_kev);
    const int first = channel_at(volts_of(q, edge_kev - FIT_SIGMAS_BELOW * sigma));
    const int edge = channel_at(volts_of(q, edge_kev));
    const int last = channel_at(volts_of(q, edge_kev + FIT_SIGMAS_ABOVE * sigma));
    if (!(first < edge && edge < last))
        return;
    const std::vector<double> m = channel_model(s, q, index, first, last);
    std::size_t peak = 0;
    for (std::size_t c = 0; c <= static_cast<std::size_t>(edge - first); c++)
        if (m[c] > m[peak])
            peak = c;
    const double top = m[peak];
    if (!(top > 0.0))
        return;
    const double shares[2] = {0.8, 0.5};
    double* points[2] = {point_80, point_50};
    for (int k = 0; k < 2; k++) {
        const double level = shares[k] * top;
        for (std::size_t c = peak + 1; c < m.size(); c++) {
            if (m[c] > top)
                break;
            if (m[c] <= level) {
                // Linear between the two channels' centres.
                const double f = (m[c - 1] - level) / (m[c - 1] - m[c]);
                *points[k] = channel_volts(first) + (static_cast<double>(c) - 0.5 + f) / SPECTRUM_CHANNELS_PER_VOLT;
                break;
            }
        }
    }
}

// The picture reaches this far above the highest edge's fitted range.
constexpr double PLOT_MARGIN_SHARE = 0.25;

CalibrationPlot make_plot(SourceData* s, const std::vector<double>& q, std::size_t index,
                          const std::vector<EdgeResult>& edges)
{
    CalibrationPlot plot;
    plot.source = s->spectrum->source.name;
    plot.bin_volts = bin_width_volts(*s);
    double reach = 0.0;
    for (const EdgeResult& e : edges)
        if (static_cast<std::size_t>(e.source) == index) {
            reach = std::fmax(reach, e.fit_to_volts);
            plot.edge_volts.push_back(e.volts);
            plot.edge_kevee.push_back(e.edge_kevee);
        }
    int bins = 0;
    if (!truncate_to_int(std::ceil(reach * (1.0 + PLOT_MARGIN_SHARE) / plot.bin_volts), &bins))
        bins = s->bin_count;
    bins = std::clamp(bins, 1, s->bin_count);
    plot.counts.assign(s->counts.begin(), s->counts.begin() + bins);
    plot.model.resize(static_cast<std::size_t>(bins));
    fold(&s->folded, resolution_of(q));
    expected_bins(s->folded, q[Q_GAIN], q[Q_OFFSET], q[Q_EVENTS + index], 0, s->bin_channels, bins,
                  plot.model.data(), nullptr);
    for (const Run& r : s->runs) {
        plot.fit_from_volts.push_back(r.first * plot.bin_volts);
        plot.fit_to_volts.push_back((r.first + r.bins) * plot.bin_volts);
    }
    return plot;
}

void fail(CalibrationResult* result, CalibrationStatus status, const std::string& message)
{
    result->status = status;
    result->message = message;
}

// ---- The steps of the fit ----

// Refuses what cannot be fitted before any fit: no spectrum, one of the
// wrong size, too few pulses, or pulses that all lie in the baseline noise.
// Fills result->sources with each source's good pulses.
bool check_spectra(const std::vector<CalibrationSpectrum>& spectra, CalibrationResult* result)
{
    if (spectra.empty()) {
        fail(result, CALIBRATION_NO_SOURCE, "No calibration source given.");
        return false;
    }
    char text[320];
    for (const CalibrationSpectrum& s : spectra) {
        if (s.counts.size() != static_cast<std::size_t>(SPECTRUM_CHANNELS) || s.source.line_count < 1 ||
            s.source.line_count > SOURCE_LINES_MAX) {
            std::snprintf(text, sizeof text, "%s: not a spectrum of %d channels with 1 to %d lines.", s.source.name,
                          SPECTRUM_CHANNELS, SOURCE_LINES_MAX);
            fail(result, CALIBRATION_NO_SOURCE, text);
            return false;
        }
        std::uint64_t pulses = 0;
        for (int c = 0; c < USABLE_CHANNELS; c++)
            pulses += s.counts[static_cast<std::size_t>(c)];
        if (pulses < MIN_CALIBRATION_PULSES) {
            std::snprintf(text, sizeof text,
                          "%s: %llu good pulses in its spectrum, too few for a calibration (at least %llu).",
                          s.source.name, static_cast<unsigned long long>(pulses),
                          static_cast<unsigned long long>(MIN_CALIBRATION_PULSES));
            fail(result, CALIBRATION_TOO_FEW_PULSES, text);
            return false;
        }
        const double upper = amplitude_quantile(s, GRID_UPPER_SHARE);
        if (upper < LOWEST_SPECTRUM_SHARE * MIN_FIT_VOLTS) {
            std::snprintf(text, sizeof text,
                          "%s: %.0f %% of its pulses lie below %.4f V: its Compton edges are too low to be fitted "
                          "(below %.3f V the baseline noise lifts the maxima); raise the detector's gain.",
                          s.source.name, 100.0 * GRID_UPPER_SHARE, upper, MIN_FIT_VOLTS);
            fail(result, CALIBRATION_EDGE_OUT_OF_RANGE, text);
            return false;
        }
        SourceResult r{};
        r.source = s.source;
        r.pulses = pulses;
        result->sources.push_back(r);
    }
    return true;
}

// The start: the best trial gain, offset 0, the grid's resolution shared
// among the free terms at the edges' mean light, and each source's
// scatterings at that gain (also in *events, the scale of their fit).
std::vector<double> start_parameters(const std::vector<CalibrationSpectrum>& spectra,
                                     const std::vector<EdgeLine>& edges, int resolution_terms,
                                     std::vector<double>* events)
{
    std::vector<double> q(COMMON_PARAMETERS + spectra.size(), 0.0);
    q[Q_GAIN] = grid_gain(spectra, events);
    double mean_edge = 0.0;
    for (const EdgeLine& e : edges)
        mean_edge += e.edge_kev / static_cast<double>(edges.size());
    set_start_resolution(GRID_ALPHA, resolution_terms, mean_edge, &q);
    for (std::size_t i = 0; i < spectra.size(); i++)
        q[Q_EVENTS + i] = (*events)[i];
    return q;
}

// Sets the ranges from the parameters, fits, and again from the result
// until the ranges stay (at most RANGE_ROUNDS fits). The first ranges come
// from the start and need only the edges inside the amplitudes; every later
// one needs their whole fall there.
constexpr int RANGE_ROUNDS = 6;
bool fit_in_rounds(Problem* problem, const std::vector<EdgeLine>& edges, CalibrationResult* result)
{
    std::vector<SourceData>& sources = *problem->sources;
    for (int round = 0; round < RANGE_ROUNDS; round++) {
        std::vector<std::vector<Run>> before;
        for (const SourceData& s : sources)
            before.push_back(s.runs);
        if (!set_ranges(&sources, problem->q, edges, round > 0, &result->edges, result))
            return false;
        if (round > 0 && same_runs(sources, before))
            return true;
        for (SourceData& s : sources)
            build_source_nodes(&s, problem->q);
        match_events(problem);
        if (!run_fit(problem)) {
            fail(result, CALIBRATION_FIT_FAILED,
                 "The Compton edge fit did not converge: the spectra do not look like the sources' recoil "
                 "spectra (check the sources' names and that each measurement holds its source).");
            return false;
        }
    }
    return true;
}

// The covariance of the physical parameters, by index.
struct Covariance {
    const std::vector<double>* m;
    std::size_t size;
    double operator()(int a, int b) const
    {
        return (*m)[static_cast<std::size_t>(a) * size + static_cast<std::size_t>(b)];
    }
};

// Each source's fitted scatterings, bins and likelihood chi-square; the
// common parameters count against each source in proportion to its bins.
void describe_sources(Problem* problem, CalibrationResult* result)
{
    const std::vector<double>& q = problem->q;
    std::vector<double> mu(problem->bins);
    expected_all(problem, q, mu.data(), nullptr);
    const std::vector<double> observed = observed_all(*problem);
    const std::size_t ns = problem->sources->size();
    const double common = static_cast<double>(problem->free.size() - ns);
    std::size_t at = 0;
    for (std::size_t i = 0; i < ns; i++) {
        const SourceData& s = (*problem->sources)[i];
        SourceResult& r = result->sources[i];
        r.events = q[Q_EVENTS + i];
        r.bin_volts = bin_width_volts(s);
        r.bins = 0;
        r.chi2 = 0.0;
        for (const Run& run : s.runs)
            for (int b = 0; b < run.bins; b++, at++) {
                r.chi2 += poisson_chi2(observed[at], mu[at]);
                r.bins++;
            }
        r.ndf = r.bins - 1.0 - common * r.bins / static_cast<double>(problem->bins);
    }
}

// An edge as fitted: where it lies, with its uncertainty from gain and
// offset; the resolution there, with its uncertainty from the terms; the
// rules of thumb; and the edge fitted alone (its source's bins of this
// edge, its gain and the scatterings free, the rest as fitted together).
void describe_edge(SourceData* s, const std::vector<double>& q, const Covariance& cov, const EdgeLine& e,
                   EdgeResult* r)
{
    const std::size_t index = static_cast<std::size_t>(e.source);
    r->source = e.source;
    r->line_kev = e.line_kev;
    r->edge_kevee = e.edge_kev;
    r->volts = volts_of(q, e.edge_kev);
    const double d_gain = -(e.edge_kev - q[Q_OFFSET]) / (q[Q_GAIN] * q[Q_GAIN]);
    const double d_offset = -1.0 / q[Q_GAIN];
    r->volts_error = std::sqrt(std::fmax(d_gain * d_gain * cov(Q_GAIN, Q_GAIN) +
                                             2.0 * d_gain * d_offset * cov(Q_GAIN, Q_OFFSET) +
                                             d_offset * d_offset * cov(Q_OFFSET, Q_OFFSET),
                                         0.0));
    // sigma/L = sqrt(alpha^2 + beta^2/L + gamma^2/L^2), by each term.
    const double l = e.edge_kev;
    r->resolution = resolution_sigma(resolution_of(q), l) / l;
    const double d[3] = {q[Q_ALPHA] / r->resolution, q[Q_BETA] / (l * r->resolution),
                         q[Q_GAMMA] / (l * l * r->resolution)};
    double variance = 0.0;
    for (int a = 0; a < 3; a++)
        for (int b = 0; b < 3; b++)
            variance += d[a] * cov(Q_ALPHA + a, Q_ALPHA + b) * d[b];
    r->resolution_error = std::sqrt(std::fmax(variance, 0.0));
    falling_points(s, q, index, e.edge_kev, &r->point_80_volts, &r->point_50_volts);

    r->alone_volts = NAN;
    r->residual = NAN;
    std::vector<SourceData> alone = {*s};
    double from = 0.0, to = 0.0;
    CalibrationResult unused;
    Run run;
    if (!edge_range(alone[0], q, e, true, &run, &from, &to, &unused))
        return;
    alone[0].runs = {run};
    Problem single;
    single.sources = &alone;
    single.q = {q[Q_GAIN], q[Q_OFFSET], q[Q_ALPHA], q[Q_BETA], q[Q_GAMMA], q[Q_EVENTS + index]};
    single.free = {Q_GAIN, Q_EVENTS};
    single.scale = {q[Q_GAIN], std::fmax(q[Q_EVENTS + index], 1.0)};
    if (run_fit(&single)) {
        r->alone_volts = volts_of(single.q, e.edge_kev);
        r->residual = (q[Q_GAIN] * r->alone_volts + q[Q_OFFSET] - e.edge_kev) / e.edge_kev;
    }
}

}  // namespace

// ---- Sources and the recoil spectrum ----

bool parse_calibration_source(const char* text, CalibrationSource* out, std::string* error)
{
    for (const NamedSource& s : NAMED_SOURCES)
        if (std::strcmp(text, s.name) == 0) {
            std::snprintf(out->name, sizeof out->name, "%s", s.name);
            out->line_count = s.line_count;
            for (int i = 0; i < SOURCE_LINES_MAX; i++)
                out->lines[i] = s.lines[i];
            return true;
        }
    const std::size_t prefix = sizeof LINE_PREFIX - 1;
    if (std::strncmp(text, LINE_PREFIX, prefix) == 0) {
        const char* number = text + prefix;
        const char* end = number + std::strlen(number);
        double kev = 0.0;
        const auto [p, ec] = std::from_chars(number, end, kev);
        if (ec == std::errc() && p == end && p != number && std::isfinite(kev) && kev > 0.0 &&
            kev <= LINE_ENERGY_MAX_KEV) {
            std::snprintf(out->name, sizeof out->name, "%s%g", LINE_PREFIX, kev);
            out->line_count = 1;
            out->lines[0] = GammaLine{kev, 1.0};
            for (int i = 1; i < SOURCE_LINES_MAX; i++)
                out->lines[i] = GammaLine{0.0, 0.0};
            return true;
        }
        char limit[NAME_BUFFER_SIZE];
        format_name(limit, "%g", LINE_ENERGY_MAX_KEV);
        *error = std::string("invalid line energy \"") + number + "\": give a number of keV above 0 and at most " +
                 limit + ".";
        return false;
    }
    *error = std::string("unknown source \"") + text + "\": give " + SOURCE_CHOICES + ".";
    return false;
}

bool parse_calibrate_argument(const char* text, CalibrationSource* source, std::string* path, std::string* error)
{
    const char* equals = std::strchr(text, '=');
    if (equals == nullptr || equals[1] == '\0') {
        *error = std::string("invalid calibration \"") + text + "\": give SOURCE=PATH, the source (" + SOURCE_CHOICES +
                 ") and the folder or file of its measurement.";
        return false;
    }
    if (!parse_calibration_source(std::string(text, equals).c_str(), source, error))
        return false;
    *path = equals + 1;
    return true;
}

double compton_edge_kev(double energy_kev)
{
    return 2.0 * energy_kev * energy_kev / (ELECTRON_REST_KEV + 2.0 * energy_kev);
}

double klein_nishina_recoil(double energy_kev, double t_kev)
{
    const double edge = compton_edge_kev(energy_kev);
    if (!(t_kev >= 0.0 && t_kev <= edge) || !(energy_kev > 0.0))
        return 0.0;
    const double eps = energy_kev / ELECTRON_REST_KEV;
    const double s = t_kev / energy_kev;
    const double u = s / (1.0 - s);
    return (2.0 + u * u / (eps * eps) + u * (s - 2.0 / eps)) / (ELECTRON_REST_KEV * eps * eps);
}

double klein_nishina_total(double energy_kev)
{
    const double edge = compton_edge_kev(energy_kev);
    const double width = edge / TOTAL_PANELS;
    double sum = 0.0;
    for (int p = 0; p < TOTAL_PANELS; p++)
        for (int k = 0; k < 4; k++)
            sum += klein_nishina_recoil(energy_kev, width * (p + 0.5 + 0.5 * GL_NODES[k])) * 0.5 * width *
                   GL_WEIGHTS[k];
    return sum;
}

double resolution_sigma(const Resolution& r, double light_kev)
{
    const double l = std::fmax(light_kev, 0.0);
    const double variance = r.alpha * r.alpha * l * l + r.beta * r.beta * l + r.gamma * r.gamma;
    const double sigma = std::sqrt(variance);
    return sigma > MIN_SIGMA_KEV ? sigma : MIN_SIGMA_KEV;
}

void expected_source_spectrum(const CalibrationSource& source, double kev_per_volt, double kev_offset,
                              const Resolution& resolution, double events, std::vector<double>* counts)
{
    Folded f;
    const double low = 0.25 * lowest_edge(source);
    build_quadrature(source, std::fmax(PANEL_SHARE_OF_SIGMA * resolution_sigma(resolution, low), MIN_PANEL_KEV), &f);
    fold(&f, resolution);
    counts->assign(SPECTRUM_CHANNELS, 0.0);
    expected_bins(f, kev_per_volt, kev_offset, events, 0, 1, SPECTRUM_CHANNELS, counts->data(), nullptr);
}

// ---- The fit ----

CalibrationResult fit_calibration(const std::vector<CalibrationSpectrum>& spectra)
{
    CalibrationResult result;
    if (!check_spectra(spectra, &result))
        return result;
    const std::size_t ns = spectra.size();
    const std::vector<EdgeLine> edges = edges_of(spectra);
    const int separate = separate_edges(edges);
    result.offset_fixed = separate < 2;
    result.resolution_terms = std::min(separate, 3);

    std::vector<double> events;
    std::vector<SourceData> sources(ns);
    Problem problem;
    problem.sources = &sources;
    problem.q = start_parameters(spectra, edges, result.resolution_terms, &events);
    for (std::size_t i = 0; i < ns; i++)
        rebin(spectra[i], bin_channels_for(volts_of(problem.q, lowest_edge(spectra[i].source))), &sources[i]);
    problem.free.push_back(Q_GAIN);
    if (!result.offset_fixed)
        problem.free.push_back(Q_OFFSET);
    for (int t = 0; t < result.resolution_terms; t++)
        problem.free.push_back(Q_ALPHA + t);
    for (std::size_t i = 0; i < ns; i++)
        problem.free.push_back(static_cast<int>(Q_EVENTS + i));
    for (int index : problem.free)
        problem.scale.push_back(scale_of(index, problem.q[Q_GAIN], events));

    result.edges.assign(edges.size(), EdgeResult{});
    if (!fit_in_rounds(&problem, edges, &result))
        return result;
    std::vector<double> covariance;
    if (!fit_covariance(&problem, &covariance)) {
        fail(&result, CALIBRATION_FIT_FAILED,
             "The Compton edge fit does not fix the calibration: its parameters depend on each other "
             "completely (add a source with another edge).");
        return result;
    }
    const std::vector<double>& q = problem.q;
    const Covariance cov{&covariance, q.size()};
    result.kev_per_volt = q[Q_GAIN];
    result.kev_offset = q[Q_OFFSET];
    result.kev_per_volt_error = std::sqrt(cov(Q_GAIN, Q_GAIN));
    result.kev_offset_error = std::sqrt(cov(Q_OFFSET, Q_OFFSET));
    if (result.kev_per_volt_error > 0.0 && result.kev_offset_error > 0.0)
        result.correlation = cov(Q_GAIN, Q_OFFSET) / (result.kev_per_volt_error * result.kev_offset_error);
    result.resolution = Resolution{std::fabs(q[Q_ALPHA]), std::fabs(q[Q_BETA]), std::fabs(q[Q_GAMMA])};
    describe_sources(&problem, &result);
    for (std::size_t k = 0; k < edges.size(); k++)
        describe_edge(&sources[static_cast<std::size_t>(edges[k].source)], q, cov, edges[k], &result.edges[k]);
    for (std::size_t i = 0; i < ns; i++)
        result.plots.push_back(make_plot(&sources[i], q, i, result.edges));
    result.status = CALIBRATION_OK;
    return result;
}

// ---- The report ----

namespace {

// A value of the tables, or "-" where there is none.
const char* value_text(char (&text)[NAME_BUFFER_SIZE], const char* format, double value)
{
    if (std::isfinite(value))
        format_name(text, format, value);
    else
        format_name(text, "-");
    return text;
}

}  // namespace

void print_calibration(const CalibrationResult& r)
{
    if (r.status != CALIBRATION_OK) {
        console_error("Calibration failed: %s\n", r.message.c_str());
        return;
    }
    console_print("Energy calibration from Compton edges: %zu source%s, %zu edge%s, fitted together\n",
                  r.sources.size(), r.sources.size() == 1 ? "" : "s", r.edges.size(), r.edges.size() == 1 ? "" : "s");
    if (r.offset_fixed)
        console_print("  keVee = %.3f +/- %.3f per volt x V (offset held at 0: %s)\n", r.kev_per_volt,
                      r.kev_per_volt_error,
                      r.edges.size() == 1 ? "one edge cannot fix both"
                                          : "edges this close together merge into one and cannot fix both");
    else
        console_print("  keVee = %.3f +/- %.3f per volt x V %+.3f +/- %.3f keVee (correlation %.3f)\n",
                      r.kev_per_volt, r.kev_per_volt_error, r.kev_offset, r.kev_offset_error, r.correlation);
    console_print("  resolution sigma/L = sqrt(alpha^2 + beta^2/L + gamma^2/L^2): alpha %.4f, beta %.3f keV^1/2, "
                  "gamma %.3f keV (%d of the 3 terms fitted, the rest held at 0)\n",
                  r.resolution.alpha, r.resolution.beta, r.resolution.gamma, r.resolution_terms);
    console_print("source        line (keV)  edge (keVee)  edge (V)      +/-  resolution  80 %% (V)  50 %% (V)"
                  "  alone (V)  residual\n");
    for (const EdgeResult& e : r.edges) {
        char p80[NAME_BUFFER_SIZE], p50[NAME_BUFFER_SIZE], alone[NAME_BUFFER_SIZE], residual[NAME_BUFFER_SIZE];
        console_print("%-12s  %10.1f  %12.1f  %8.4f  %7.4f  %8.1f %%  %8s  %8s  %9s  %8s\n",
                      r.sources[static_cast<std::size_t>(e.source)].source.name, e.line_kev, e.edge_kevee, e.volts,
                      e.volts_error, 100.0 * e.resolution, value_text(p80, "%.4f", e.point_80_volts),
                      value_text(p50, "%.4f", e.point_50_volts), value_text(alone, "%.4f", e.alone_volts),
                      value_text(residual, "%+.2f %%", 100.0 * e.residual));
    }
    console_print("source           pulses  bins  bin (V)   chi2/ndf\n");
    for (const SourceResult& s : r.sources)
        console_print("%-12s  %9llu  %4d  %7.5f  %9.2f\n", s.source.name,
                      static_cast<unsigned long long>(s.pulses), s.bins, s.bin_volts,
                      s.ndf > 0.0 ? s.chi2 / s.ndf : NAN);
}

const char CALIBRATION_FILE_HEADER[] =
    "kev_per_volt,kev_per_volt_error,kev_offset,kev_offset_error,correlation,offset_fixed,"
    "resolution_alpha,resolution_beta,resolution_gamma,source,pulses,chi2,ndf,line_kev,edge_kevee,"
    "edge_volts,edge_volts_error,resolution,resolution_error,point_80_volts,point_50_volts,"
    "alone_volts,residual,fit_from_volts,fit_to_volts";

namespace {

// A number with six decimals and a comma, or only the comma where there is none.
void put_value(TextFile* out, double value, const char* after)
{
    if (std::isfinite(value))
        text_file_put_fixed6(out, value, after);
    else
        text_file_puts(out, after);
}

}  // namespace

bool write_calibration_file(const char* path, const CalibrationResult& r)
{
    if (r.status != CALIBRATION_OK) {
        console_error("No calibration to write to %s: %s\n", path, r.message.c_str());
        return false;
    }
    TextFile out;
    if (!text_file_open(&out, path)) {
        console_error("Can't open output file %s!\n", path);
        return false;
    }
    text_file_puts(&out, CALIBRATION_FILE_HEADER);
    text_file_puts(&out, "\n");
    for (const EdgeResult& e : r.edges) {
        const SourceResult& s = r.sources[static_cast<std::size_t>(e.source)];
        put_value(&out, r.kev_per_volt, ",");
        put_value(&out, r.kev_per_volt_error, ",");
        put_value(&out, r.kev_offset, ",");
        put_value(&out, r.kev_offset_error, ",");
        put_value(&out, r.correlation, ",");
        text_file_puts(&out, r.offset_fixed ? "1," : "0,");
        put_value(&out, r.resolution.alpha, ",");
        put_value(&out, r.resolution.beta, ",");
        put_value(&out, r.resolution.gamma, ",");
        text_file_puts(&out, s.source.name);
        char count[NAME_BUFFER_SIZE];
        format_name(count, ",%llu,", static_cast<unsigned long long>(s.pulses));
        text_file_puts(&out, count);
        put_value(&out, s.chi2, ",");
        put_value(&out, s.ndf, ",");
        put_value(&out, e.line_kev, ",");
        put_value(&out, e.edge_kevee, ",");
        put_value(&out, e.volts, ",");
        put_value(&out, e.volts_error, ",");
        put_value(&out, e.resolution, ",");
        put_value(&out, e.resolution_error, ",");
        put_value(&out, e.point_80_volts, ",");
        put_value(&out, e.point_50_volts, ",");
        put_value(&out, e.alone_volts, ",");
        put_value(&out, e.residual, ",");
        put_value(&out, e.fit_from_volts, ",");
        put_value(&out, e.fit_to_volts, "\n");
    }
    return text_file_close(&out);
}

namespace {

const char* const VALUE_NAMES[CALIBRATION_FILE_VALUES] = {"kev_per_volt", "kev_per_volt_error", "kev_offset",
                                                         "kev_offset_error"};

// The fields of a line, split at commas, spaces and tabs around each cut off.
std::vector<std::string> split_fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = line.find(',', start);
        std::string f = line.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::size_t a = f.find_first_not_of(" \t");
        const std::size_t b = f.find_last_not_of(" \t");
        fields.push_back(a == std::string::npos ? std::string() : f.substr(a, b - a + 1));
        if (comma == std::string::npos)
            return fields;
        start = comma + 1;
    }
}

bool parse_value(const std::string& field, double* value)
{
    const char* begin = field.data();
    const char* end = begin + field.size();
    const auto [p, ec] = std::from_chars(begin, end, *value);
    return ec == std::errc() && p == end && p != begin && std::isfinite(*value);
}

}  // namespace

bool read_calibration_file(const char* path, CalibrationValues* out, std::string* error)
{
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        *error = std::string(path) + ": cannot open the calibration file (" + std::strerror(errno) + ").";
        return false;
    }
    std::string bytes;
    char block[4096];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, f)) > 0 && bytes.size() <= CALIBRATION_FILE_MAX_BYTES)
        bytes.append(block, got);
    const bool read_failed = std::ferror(f) != 0;
    std::fclose(f);
    if (read_failed) {
        *error = std::string(path) + ": the calibration file could not be read.";
        return false;
    }
    return parse_calibration_text(path, bytes.data(), bytes.size(), out, error);
}

bool parse_calibration_text(const char* name, const char* data, std::size_t size, CalibrationValues* out,
                            std::string* error)
{
    if (size > CALIBRATION_FILE_MAX_BYTES) {
        *error = std::string(name) + ": larger than a calibration file can be (" +
                 std::to_string(CALIBRATION_FILE_MAX_BYTES) + " bytes).";
        return false;
    }
    const std::string bytes(data, size);
    auto where = [&](std::size_t line) { return std::string(name) + ": line " + std::to_string(line) + ": "; };
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    if (lines.empty()) {
        *error = std::string(name) + ": empty; a calibration file starts with the line " +
                 CALIBRATION_FILE_HEADER + ".";
        return false;
    }
    const std::vector<std::string> header = split_fields(lines[0]);
    bool header_ok = header.size() >= static_cast<std::size_t>(CALIBRATION_FILE_VALUES);
    for (int i = 0; header_ok && i < CALIBRATION_FILE_VALUES; i++)
        header_ok = header[static_cast<std::size_t>(i)] == VALUE_NAMES[i];
    if (!header_ok) {
        *error = where(1) + "not a calibration file's header: it starts with " + VALUE_NAMES[0] + "," +
                 VALUE_NAMES[1] + "," + VALUE_NAMES[2] + "," + VALUE_NAMES[3] + ".";
        return false;
    }
    if (lines.size() < 2) {
        *error = std::string(name) + ": no calibration after the header line.";
        return false;
    }
    double first[CALIBRATION_FILE_VALUES] = {};
    for (std::size_t n = 1; n < lines.size(); n++) {
        if (std::memchr(lines[n].data(), '\0', lines[n].size()) != nullptr) {
            *error = where(n + 1) + "holds a zero byte: not a text file.";
            return false;
        }
        if (lines[n].empty()) {
            *error = where(n + 1) + "is empty.";
            return false;
        }
        const std::vector<std::string> fields = split_fields(lines[n]);
        if (fields.size() != header.size()) {
            *error = where(n + 1) + std::to_string(fields.size()) + " fields where the header has " +
                     std::to_string(header.size()) + ".";
            return false;
        }
        for (int i = 0; i < CALIBRATION_FILE_VALUES; i++) {
            double v = 0.0;
            const std::string& field = fields[static_cast<std::size_t>(i)];
            if (!parse_value(field, &v)) {
                *error = where(n + 1) + VALUE_NAMES[i] + " \"" + field + "\" is not a finite number.";
                return false;
            }
            if (n == 1)
                first[i] = v;
            else if (v != first[i]) {
                *error = where(n + 1) + VALUE_NAMES[i] + " " + field +
                         " differs from line 2's: a calibration file holds one calibration.";
                return false;
            }
        }
    }
    if (!(first[0] > 0.0)) {
        *error = where(2) + "kev_per_volt must be above 0.";
        return false;
    }
    if (first[1] < 0.0 || first[3] < 0.0) {
        *error = where(2) + "an uncertainty (kev_per_volt_error, kev_offset_error) must not be negative.";
        return false;
    }
    *out = CalibrationValues{first[0], first[1], first[2], first[3]};
    return true;
}
