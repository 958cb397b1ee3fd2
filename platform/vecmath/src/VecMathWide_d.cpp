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
#define TVX_VM_STF _mm256_storeu_ps
#define TVX_VM_LOG_D _ZGVdN4v_log
#define TVX_VM_SIN_D _ZGVdN4v_sin
#define TVX_VM_COS_D _ZGVdN4v_cos
#define TVX_VM_LOG_F _ZGVdN8v_logf
#define TVX_VM_EXP_F _ZGVdN8v_expf
#include "VecMathWide.inc"
