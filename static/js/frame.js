/* The frame's layout behaviour: content height, the sidebar toggle, the
   side menu's groups, collapsible boxes, tooltips and toggle button groups. */
(function ($, window, document) {
  'use strict';
  if (typeof $ === 'undefined') {
    throw new Error('frame.js necesita jQuery');
  }

  var opciones = {
    animationSpeed: 500,
    sidebarToggleSelector: "[data-toggle='offcanvas']",
    screenSizes: { xs: 480, sm: 768, md: 992, lg: 1200 },
    navbarMenuSlimscroll: true,
    navbarMenuSlimscrollWidth: '3px',
    navbarMenuHeight: '200px'
  };

  var Frame = {
    opciones: opciones,

    // The content area fills the window less the header and the footer.
    ajustarAltura: function () {
      var alto = $(window).height();
      var cabecera = $('.main-header').outerHeight() || 0;
      var pie = $('.main-footer').outerHeight() || 0;
      $('.content-wrapper').css('min-height', Math.max(alto - cabecera - pie, 0) + 'px');
    },

    // Wide screens collapse and expand the sidebar; narrow ones slide it
    // in and out (a click on the content closes it).
    alternarMenu: function () {
      var $b = $('body');
      var abierto;
      if ($(window).width() > opciones.screenSizes.sm - 1) {
        $b.toggleClass('sidebar-collapse');
        abierto = !$b.hasClass('sidebar-collapse');
      } else {
        $b.toggleClass('sidebar-open');
        abierto = $b.hasClass('sidebar-open');
      }
      $(opciones.sidebarToggleSelector).attr('aria-expanded', abierto ? 'true' : 'false');
    },

    abrirSubmenu: function ($enlace) {
      var $sub = $enlace.next();
      if (!$sub.is('.treeview-menu')) return false;
      var $li = $enlace.parent('li');
      if ($sub.is(':visible')) {
        $sub.slideUp(opciones.animationSpeed, function () { $sub.removeClass('menu-open'); });
        $li.removeClass('menu-open');
        $enlace.attr('aria-expanded', 'false');
      } else {
        var $padre = $li.parent('ul');
        $padre.children('li.menu-open').each(function () {
          var $otro = $(this);
          $otro.children('.treeview-menu').slideUp(opciones.animationSpeed);
          $otro.removeClass('menu-open');
          $otro.children('a').attr('aria-expanded', 'false');
        });
        $sub.slideDown(opciones.animationSpeed, function () { $sub.addClass('menu-open'); });
        $li.addClass('menu-open active');
        $enlace.attr('aria-expanded', 'true');
      }
      return true;
    },

    iniciar: function () {
      $('body').removeClass('hold-transition');
      Frame.ajustarAltura();
      $(window).on('resize', Frame.ajustarAltura);

      $(opciones.sidebarToggleSelector).attr('aria-expanded',
        $(window).width() > opciones.screenSizes.sm - 1 ? String(!$('body').hasClass('sidebar-collapse')) : String($('body').hasClass('sidebar-open')));
      $(document).on('click', opciones.sidebarToggleSelector, function (e) {
        e.preventDefault();
        Frame.alternarMenu();
      });
      // Links dressed as buttons (role="button") answer Space like a button
      // (the dropdown's own script already answers it for its toggles).
      $(document).on('keydown', 'a[role="button"]:not([data-toggle="dropdown"])', function (e) {
        if (e.key === ' ' || e.key === 'Spacebar') { e.preventDefault(); this.click(); }
      });
      $(document).on('click', '.content-wrapper', function () {
        if ($(window).width() <= opciones.screenSizes.sm - 1 && $('body').hasClass('sidebar-open')) {
          $('body').removeClass('sidebar-open');
        }
      });

      $(document).on('click', '.sidebar-menu li a', function (e) {
        if (Frame.abrirSubmenu($(this))) e.preventDefault();
      });

      $(document).on('click', '[data-widget="collapse"]', function (e) {
        e.preventDefault();
        var $box = $(this).closest('.box');
        var $cuerpo = $box.find('> .box-body, > .box-footer');
        var $icono = $(this).find('.fa');
        if ($box.hasClass('collapsed-box')) {
          $cuerpo.slideDown(opciones.animationSpeed, function () { $box.removeClass('collapsed-box'); });
          $icono.removeClass('fa-plus').addClass('fa-minus');
        } else {
          $cuerpo.slideUp(opciones.animationSpeed, function () { $box.addClass('collapsed-box'); });
          $icono.removeClass('fa-minus').addClass('fa-plus');
        }
      });
      $(document).on('click', '[data-widget="remove"]', function (e) {
        e.preventDefault();
        $(this).closest('.box').slideUp(opciones.animationSpeed);
      });

      if ($.fn.tooltip) $('body').tooltip({ selector: '[data-toggle="tooltip"]' });

      $(document).on('click', '.btn-group[data-toggle="btn-toggle"] .btn', function () {
        $(this).closest('.btn-group').find('.btn').removeClass('active');
        $(this).addClass('active');
      });

      if (opciones.navbarMenuSlimscroll && $.fn.slimScroll) {
        $('.navbar .menu').slimScroll({
          height: opciones.navbarMenuHeight, alwaysVisible: false, size: opciones.navbarMenuSlimscrollWidth
        });
      }
    }
  };

  window.Kovra = window.Kovra || {};
  window.Kovra.frame = Frame;
  $(Frame.iniciar);
})(window.jQuery, window, document);
