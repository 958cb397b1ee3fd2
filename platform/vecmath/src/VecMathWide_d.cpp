// AVX2 blocks (4 doubles, 8 floats).
#include <immintrin.h>
#define TVX_VM_ISA d
#define TVX_VM_WD 4
#define TVX_VM_WF 8
#define TVX_VM_VD __m256d
#define TVX_VM_VF __m256
#define TVX_VM_LDD _mm256_loadu_pd
#define TVX_VM_STD _mm256_storeu_pd
#define TVX_VM_LDF _mm256_loadu_ps
#define TVX_VM_ZEROS_D(v) _mm256_movemask_pd(_mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_EQ_OQ))
#define TVX_VM_NEGS_D(v) _mm256_movemask_pd(_mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_LT_OQ))
#define TVX_VM_ZEROS_F(v) _mm256_movemask_ps(_mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_EQ_OQ))
#define TVX_VM_NEGS_F(v) _mm256_movemask_ps(_mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_LT_OQ))
#define TVX_VM_STF _mm256_storeu_ps
#define TVX_VM_LOG_D _ZGVdN4v_log
#define TVX_VM_SIN_D _ZGVdN4v_sin
#define TVX_VM_COS_D _ZGVdN4v_cos
#define TVX_VM_LOG_F _ZGVdN8v_logf
#define TVX_VM_EXP_F _ZGVdN8v_expf
#include "VecMathWide.inc"
