// SSE blocks (2 doubles, 4 floats).
#include <emmintrin.h>
#define TVX_VM_ISA b
#define TVX_VM_WD 2
#define TVX_VM_WF 4
#define TVX_VM_VD __m128d
#define TVX_VM_VF __m128
#define TVX_VM_LDD _mm_loadu_pd
#define TVX_VM_STD _mm_storeu_pd
#define TVX_VM_LDF _mm_loadu_ps
#define TVX_VM_ZEROS_D(v) _mm_movemask_pd(_mm_cmpeq_pd(v, _mm_setzero_pd()))
#define TVX_VM_NEGS_D(v) _mm_movemask_pd(_mm_cmplt_pd(v, _mm_setzero_pd()))
#define TVX_VM_ZEROS_F(v) _mm_movemask_ps(_mm_cmpeq_ps(v, _mm_setzero_ps()))
#define TVX_VM_NEGS_F(v) _mm_movemask_ps(_mm_cmplt_ps(v, _mm_setzero_ps()))
#define TVX_VM_STF _mm_storeu_ps
#define TVX_VM_LOG_D _ZGVbN2v_log
#define TVX_VM_SIN_D _ZGVbN2v_sin
#define TVX_VM_COS_D _ZGVbN2v_cos
#define TVX_VM_LOG_F _ZGVbN4v_logf
#define TVX_VM_EXP_F _ZGVbN4v_expf
#include "VecMathWide.inc"
