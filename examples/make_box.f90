! Makes one turbulence box from Fortran through the C API (iso_c_binding),
! after showing what a bad argument gives back.
!   gfortran make_box.f90 $(pkg-config --libs sarvelo-api)
module sarvelo_api
  use, intrinsic :: iso_c_binding
  implicit none
  integer(c_int), parameter :: SARVELO_OK = 0, SARVELO_INVALID_ARGUMENT = 1

  ! The records of sarvelo/api.h, member for member.
  type, bind(c) :: sarvelo_box
    integer(c_size_t) :: size
    real(c_float) :: length_x, length_y, length_z
    integer(c_int) :: points_x, points_y, points_z
    integer(c_int) :: alias_correction
    real(c_float) :: alpha_eps, length_scale, shear_gamma
    integer(c_int) :: seed
  end type

  type, bind(c) :: sarvelo_error
    integer(c_int) :: status
    character(kind=c_char) :: argument(64)
    character(kind=c_char) :: message(512)
  end type

  interface
    subroutine sarvelo_box_init(box) bind(c)
      import :: sarvelo_box
      type(sarvelo_box), intent(out) :: box
    end subroutine

    ! options is passed as c_null_ptr for the defaults.
    integer(c_int) function sarvelo_field_size(box, options, floats, error) bind(c)
      import :: c_int, c_ptr, c_size_t, sarvelo_box, sarvelo_error
      type(sarvelo_box), intent(in) :: box
      type(c_ptr), value :: options
      integer(c_size_t), intent(out) :: floats
      type(sarvelo_error), intent(out) :: error
    end function

    integer(c_int) function sarvelo_generate(box, options, field, field_len, error) bind(c)
      import :: c_int, c_ptr, c_float, c_size_t, sarvelo_box, sarvelo_error
      type(sarvelo_box), intent(in) :: box
      type(c_ptr), value :: options
      real(c_float), intent(inout) :: field(*)
      integer(c_size_t), value :: field_len
      type(sarvelo_error), intent(out) :: error
    end function
  end interface

contains

  ! A NUL-terminated character array of the error record as a Fortran string.
  function text(chars) result(out)
    character(kind=c_char), intent(in) :: chars(:)
    character(len=:), allocatable :: out
    integer :: n
    n = 0
    do while (n < size(chars))
      if (chars(n + 1) == c_null_char) exit
      n = n + 1
    end do
    allocate(character(len=n) :: out)
    out = transfer(chars(1:n), out)
  end function
end module

program make_box
  use sarvelo_api
  implicit none
  type(sarvelo_box) :: box
  type(sarvelo_error) :: error
  integer(c_size_t) :: floats
  integer(c_int) :: status
  ! C order (x slowest, z fastest) read in Fortran's column order:
  ! field(k, j, i, c) is sample (i, j, k) of component c, all 1-based.
  real(c_float), allocatable :: field(:, :, :, :)

  call sarvelo_box_init(box)
  box%length_x = 2048.0
  box%length_y = 128.0
  box%length_z = 128.0
  box%points_x = 128
  box%points_y = 16
  box%points_z = 16
  box%alpha_eps = 0.0      ! rejected: must be positive
  box%length_scale = 29.4
  box%shear_gamma = 3.9
  box%seed = 1

  status = sarvelo_field_size(box, c_null_ptr, floats, error)
  if (status /= SARVELO_INVALID_ARGUMENT .or. text(error%argument) /= "alpha_eps") stop 1
  print '(a, a, a, a)', "rejected ", text(error%argument), ": ", text(error%message)

  box%alpha_eps = 0.1
  status = sarvelo_field_size(box, c_null_ptr, floats, error)
  if (status /= SARVELO_OK) stop 1
  allocate(field(2 * box%points_z, 2 * box%points_y, box%points_x, 3))
  if (size(field, kind=c_size_t) /= floats) stop 1
  status = sarvelo_generate(box, c_null_ptr, field, floats, error)
  if (status /= SARVELO_OK) then
    print '(a)', text(error%message)
    stop 1
  end if
  print '(a, i0, a, f7.4, a)', "box of ", floats, " floats, u std ", &
    sqrt(sum(real(field(:, :, :, 1), kind=8)**2) / size(field(:, :, :, 1))), " m/s"
  print '(a, es11.4)', "w(1, 1, 1) = ", field(1, 1, 1, 3)
end program
